/*
 * Opens a video by asking ffprobe for its first video stream's frame rate, frame count and colour
 * description, then gives single frames on demand. Each Decode runs its own ffmpeg, seeking by
 * time to the frame and writing one YUV4MPEG2 frame to standard output. That output is read from
 * memory with the YUV4MPEG2 header and frame readers, and the probed colour space and range are
 * laid over the header.
 */
#include "cli/grade/video_source.h"

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/grade/process.h"

namespace tonalith::cli {

namespace {

// Takes "num/den" or a plain number: "30000/1001" gives about 29.97, "25" gives 25. A zero,
// negative or unparsable part gives 0, which callers treat as no rate.
double Rate(const std::string& text) {
    const size_t slash = text.find('/');
    try {
        const double num = std::stod(text.substr(0, slash));
        const double den = slash == std::string::npos ? 1.0 : std::stod(text.substr(slash + 1));
        return den > 0 && num > 0 ? num / den : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

VideoSource::VideoSource(const std::string& path) : path_(path) {
    std::string probe;
    try {
        probe = RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=avg_frame_rate,r_frame_rate,nb_frames,duration,color_space,color_range:format=duration", "-of", "json", "--",
                              path});
    } catch (const Failure& e) {
        throw Failure(path + ": not a picture, and ffmpeg reads no video from it (" + e.what() + ")");
    }
    const auto info = nlohmann::json::parse(probe, nullptr, false);
    if (info.is_discarded() || !info.contains("streams") || info["streams"].empty())
        throw Failure(path + ": not a picture, and ffmpeg finds no video stream in it");
    const auto& stream = info["streams"][0];
    const auto text = [](const nlohmann::json& object, const char* key) {
        return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
    };
    double fps = Rate(text(stream, "avg_frame_rate"));
    // avg_frame_rate comes first; r_frame_rate is used only when the average is missing or zero,
    // and with both zero fps_ keeps what it held.
    if (fps <= 0) fps = Rate(text(stream, "r_frame_rate"));
    if (fps > 0) fps_ = fps;
    long long frames = 0;
    try {
        if (!text(stream, "nb_frames").empty()) frames = std::stoll(text(stream, "nb_frames"));
        std::string duration = text(stream, "duration");
        if (duration.empty() && info.contains("format")) duration = text(info["format"], "duration");
        // With no nb_frames, the count comes from the stream's or else the container's duration:
        // 10.0 s at 25 fps gives 250.
        if (frames <= 0 && !duration.empty()) frames = std::llround(std::stod(duration) * fps_);
    } catch (...) {
        frames = 0;
    }
    // At least 1, so Decode's clamp to 0..frames_-1 has a valid range even when every parse
    // failed.
    frames_ = static_cast<int>(std::clamp<long long>(frames, 1, 10'000'000));
    colorSpace_ = text(stream, "color_space");
    colorRange_ = text(stream, "color_range");
}

VideoFrame VideoSource::Decode(int index) const {
    index = std::clamp(index, 0, frames_ - 1);
    char seconds[32];
    // Half a frame before it: ffmpeg drops the frames that start before -ss, and rounding in the
    // container's time base still keeps frame `index` the first one left.
    std::snprintf(seconds, sizeof seconds, "%.6f", index > 0 ? (index - 0.5) / fps_ : 0.0);
    const std::string bytes = RunForOutput({"ffmpeg", "-v", "error", "-nostdin", "-ss", seconds, "-i", path_, "-map",
                                            "0:v:0", "-frames:v", "1", "-f", "yuv4mpegpipe", "-strict", "-1", "-"});
    // Reads the output in place; `bytes` is declared first, so it outlives the stream.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"),
                                                       &std::fclose);
    if (bytes.empty() || !in) throw Failure(path_ + ": ffmpeg gave no frame " + std::to_string(index + 1));
    VideoFrame frame;
    frame.header = ReadY4mHeader(in.get(), path_);
    ApplyProbedEncoding(frame.header, colorSpace_, colorRange_);
    std::string line;
    FrameBuffer planes;
    if (!ReadY4mFrame(in.get(), path_, frame.header, 0, line, planes))
        throw Failure(path_ + ": ffmpeg gave no frame " + std::to_string(index + 1));
    frame.planes.assign(planes.begin(), planes.end());
    return frame;
}

}  // namespace tonalith::cli
