#include "cli/grade/video/video_source.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/grade/video/process.h"

namespace tonalith::cli {

namespace {

using nlohmann::json;

std::string Text(const json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

int Int(const json& object, const char* key) {
    return object.contains(key) && object[key].is_number_integer() ? object[key].get<int>() : 0;
}

// ffprobe's "unknown" and a missing entry alike: nothing is said.
std::string Described(const json& stream, const char* key) {
    const std::string value = Text(stream, key);
    return value == "unknown" ? std::string() : value;
}

bool ParseInt(std::string_view text, int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Runs over ffprobe's compact lines ("key=value|key=value"), calling `field(key, value)` for each
// field and `done()` after each line that had any.
template <typename Field, typename Done>
void ForEachRecord(const std::string& text, Field field, Done done) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        bool any = false;
        while (!line.empty()) {
            const size_t bar = line.find('|');
            const std::string_view item = line.substr(0, bar);
            const size_t equals = item.find('=');
            if (equals != std::string_view::npos) {
                field(item.substr(0, equals), item.substr(equals + 1));
                any = true;
            }
            line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
        }
        if (any) done();
        start = end + 1;
    }
}

// The layouts the YUV4MPEG2 reader takes, as ffmpeg names them: decoded as they are.
bool TakenAsItIs(const std::string& format) {
    static const char* const kTaken[] = {
        "yuv444p",      "yuv422p",      "yuv420p",      "yuvj444p",     "yuvj422p",     "yuvj420p",
        "yuv444p10le",  "yuv422p10le",  "yuv420p10le",  "yuv444p12le",  "yuv422p12le",  "yuv420p12le",
        "yuv444p16le",  "yuv422p16le",  "yuv420p16le"};
    return std::find(std::begin(kTaken), std::end(kTaken), format) != std::end(kTaken);
}

std::string ChromaName(int log2w, int log2h) {
    if (log2w == 0 && log2h == 0) return "4:4:4";
    if (log2w == 1 && log2h == 0) return "4:2:2";
    if (log2w == 1 && log2h == 1) return "4:2:0";
    if (log2w == 2 && log2h == 0) return "4:1:1";
    if (log2w == 2 && log2h == 2) return "4:1:0";
    if (log2w == 0 && log2h == 1) return "4:4:0";
    return "subsampled";
}

// The nearest layout the reader takes, from ffmpeg's description of the stored one: the depth
// kept (rounded up to 10, 12 or 16 bits), the chroma never coarser than stored, RGB as 4:4:4,
// grey as 4:2:0 with neutral chroma (ffmpeg's conversion), alpha dropped. `reasons` receives what
// changed that the user sees.
std::string NearestLayout(const std::string& stored, const json& descriptor, std::vector<std::string>& reasons,
                          bool& fromRgb) {
    const json& flags = descriptor.contains("flags") ? descriptor["flags"] : json::object();
    const auto flag = [&flags](const char* name) { return Int(flags, name) != 0; };
    int depth = 0;
    if (descriptor.contains("components"))
        for (const auto& component : descriptor["components"]) depth = std::max(depth, Int(component, "bit_depth"));
    const bool alpha = flag("alpha") && !flag("palette");
    const int colourComponents = Int(descriptor, "nb_components") - (alpha ? 1 : 0);
    const bool rgb = flag("rgb") || flag("palette") || stored.rfind("bayer", 0) == 0;
    fromRgb = rgb;
    const bool grey = !rgb && colourComponents <= 1;
    const int log2w = Int(descriptor, "log2_chroma_w"), log2h = Int(descriptor, "log2_chroma_h");

    std::string chroma;
    if (rgb) {
        chroma = "444";
        reasons.push_back("RGB converted to YCbCr 4:4:4");
    } else if (grey) {
        chroma = "420";
        reasons.push_back("grey given neutral chroma");
    } else {
        // 4:2:2 and 4:2:0 where the stored chroma is at least that coarse, else 4:4:4: each
        // stored chroma sample lands on a site of its own.
        const int w = std::min(log2w, 1);
        const int h = w == 1 ? std::min(log2h, 1) : 0;
        chroma = h == 1 ? "420" : w == 1 ? "422" : "444";
        if (w != log2w || h != log2h) reasons.push_back(ChromaName(log2w, log2h) + " chroma spread to " + ChromaName(w, h));
    }
    const int carried = depth <= 8 ? 8 : depth <= 10 ? 10 : depth <= 12 ? 12 : 16;
    if (depth > 0 && depth != carried)
        reasons.push_back(std::to_string(depth) + "-bit samples carried in " + std::to_string(carried) + " bits");
    if (alpha) reasons.push_back("alpha dropped");
    // Full-range 8-bit stays full range (yuvj); everything else goes through ffmpeg's defaults.
    const bool fullRange = stored.rfind("yuvj", 0) == 0 && carried == 8;
    return std::string(fullRange ? "yuvj" : "yuv") + chroma + "p" + (carried == 8 ? "" : std::to_string(carried) + "le");
}

}  // namespace

VideoSource::VideoSource(const std::string& path, int64_t maxPixels, int64_t maxFrames)
    : path_(path), maxPixels_(maxPixels) {
    // "file:" and an absolute path: a name with a colon ("2024-01-01T10:11:12.mp4") is not taken
    // for a protocol, and one starting with '-' not for an option.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    input_ = "file:" + (error ? path : absolute.string());

    std::string probe;
    try {
        probe = RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height,pix_fmt,time_base,color_space,color_range,color_primaries,"
                              "color_transfer",
                              "-show_pixel_formats", "-of", "json", input_});
    } catch (const Failure& e) {
        throw Failure(path + ": not a picture, and ffmpeg reads no video from it (" + e.what() + ")");
    }
    const auto info = json::parse(probe, nullptr, false);
    if (info.is_discarded() || !info.contains("streams") || info["streams"].empty())
        throw Failure(path + ": not a picture, and ffmpeg finds no video stream in it");
    const auto& stream = info["streams"][0];
    width_ = Int(stream, "width");
    height_ = Int(stream, "height");
    if (width_ <= 0 || height_ <= 0) throw Failure(path + ": ffprobe gives its video no frame size");
    // From the stream's declared size, before ffmpeg decodes anything of that size.
    if (const std::string over = OverPixelBudget(width_, height_, maxPixels); !over.empty())
        throw Failure(path + ": frames of " + over);

    colourSpace_ = Described(stream, "color_space");
    colourRange_ = Described(stream, "color_range");
    colourPrimaries_ = Described(stream, "color_primaries");
    colourTransfer_ = Described(stream, "color_transfer");
    decodedSpace_ = colourSpace_;
    decodedRange_ = colourRange_;

    const std::string timeBase = Text(stream, "time_base");
    const size_t slash = timeBase.find('/');
    if (slash == std::string::npos ||
        !ParseInt(std::string_view(timeBase).substr(0, slash), timeBaseNum_) ||
        !ParseInt(std::string_view(timeBase).substr(slash + 1), timeBaseDen_) || timeBaseNum_ <= 0 ||
        timeBaseDen_ <= 0) {
        timeBaseNum_ = 1;
        timeBaseDen_ = 1;
        byNumber_ = true;
    }

    storedFormat_ = Described(stream, "pix_fmt");
    decodedFormat_ = storedFormat_;
    if (!storedFormat_.empty() && !TakenAsItIs(storedFormat_) && info.contains("pixel_formats")) {
        for (const auto& descriptor : info["pixel_formats"]) {
            if (Text(descriptor, "name") != storedFormat_) continue;
            std::vector<std::string> reasons;
            bool fromRgb = false;
            decodedFormat_ = NearestLayout(storedFormat_, descriptor, reasons, fromRgb);
            // ffmpeg turns RGB into YCbCr with its defaults, BT.601 at limited range, whatever
            // the stream says of its colours: its frames are read in those.
            if (fromRgb) {
                decodedSpace_ = "smpte170m";
                decodedRange_ = "tv";
            }
            convert_ = true;
            if (!reasons.empty()) {
                std::string note = path + ": its " + storedFormat_ + " frames are decoded as " + decodedFormat_ + " (";
                for (size_t i = 0; i < reasons.size(); ++i) note += (i ? ", " : "") + reasons[i];
                notes_.push_back(note + ")");
            }
            break;
        }
    }

    IndexFrames(maxFrames);
    reaper_ = std::thread([this] {
        std::unique_lock lock(reaperMutex_);
        while (!reaperWake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
            std::unique_lock decoding(decoderMutex_, std::try_to_lock);
            if (decoding) WaitForEnded();
        }
    });
}

void VideoSource::IndexFrames(int64_t maxFrames) {
    if (byNumber_ || !IndexPackets(maxFrames)) {
        // No timestamps in the container (raw streams, some AVI, a cut Matroska file): the
        // decoder's own, which costs a decode of the video, once, and so stops sooner.
        frames_.clear();
        maxFrames = std::min(maxFrames, kMaxDecodedFrames);
        notes_.push_back(path_ + ": its container gives its frames no times, so they were found by decoding it once");
        const std::string listed = RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                                                 "%+#" + std::to_string(maxFrames + 1), "-show_entries",
                                                 "frame=best_effort_timestamp,key_frame", "-of", "compact=p=0", input_});
        FrameTime frame;
        bool timed = false;
        ForEachRecord(
            listed,
            [&](std::string_view key, std::string_view value) {
                if (key == "key_frame") frame.key = value == "1";
                if (key == "best_effort_timestamp") timed = ParseInt(value, frame.pts);
            },
            [&] {
                if (!timed) byNumber_ = true;
                frames_.push_back(frame);
                frame = {};
                timed = false;
            });
        if (!byNumber_)
            std::stable_sort(frames_.begin(), frames_.end(), [](const FrameTime& a, const FrameTime& b) { return a.pts < b.pts; });
    }
    if (frames_.empty()) throw Failure(path_ + ": ffmpeg finds no frame in its video");
    if (static_cast<int64_t>(frames_.size()) > maxFrames) {
        frames_.resize(static_cast<size_t>(maxFrames));
        notes_.push_back(path_ + ": only its first " + std::to_string(maxFrames) + " frames can be chosen");
    }
}

// The frames from the packets, without decoding: their presentation times and keyframe flags.
// False when a packet has no presentation time, which only the decoder can then give.
bool VideoSource::IndexPackets(int64_t maxFrames) {
    const std::string listed = RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                                             "%+#" + std::to_string(maxFrames + 1), "-show_entries", "packet=pts,flags",
                                             "-of", "compact=p=0", input_});
    FrameTime frame;
    bool timed = false, discarded = false, complete = true;
    // A decode from the start begins at the first keyframe in stream order: the packets before
    // it, and the leading frames after it that show before it (open GOP), reference pictures
    // the decoder never had, and it drops them.
    bool started = false;
    int64_t firstKeyPts = 0;
    ForEachRecord(
        listed,
        [&](std::string_view key, std::string_view value) {
            if (key == "pts") timed = ParseInt(value, frame.pts);
            if (key == "flags") {
                frame.key = value.find('K') != std::string_view::npos;
                discarded = value.find('D') != std::string_view::npos;
            }
        },
        [&] {
            if (!discarded && !timed) complete = false;
            if (!discarded && timed) {
                if (!started && frame.key) {
                    started = true;
                    firstKeyPts = frame.pts;
                }
                if (started && frame.pts >= firstKeyPts) frames_.push_back(frame);
            }
            frame = {};
            timed = discarded = false;
        });
    if (!complete) return false;
    std::stable_sort(frames_.begin(), frames_.end(), [](const FrameTime& a, const FrameTime& b) { return a.pts < b.pts; });
    return true;
}

// ffmpeg's command up to and with its input, decoding from the keyframe (-1: the start).
std::vector<std::string> VideoSource::DecodeCommand(int keyframe) const {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-copyts"};
    if (keyframe >= 0) {
        // To the keyframe itself, by its own timestamp (not from the file's start), and every
        // frame from it decoded: half a tick past it, so that rounding cannot land a keyframe
        // later, in a container that seeks by decode time as in one that seeks by presentation.
        const double tick = static_cast<double>(timeBaseNum_) / static_cast<double>(timeBaseDen_);
        char number[64];
        std::snprintf(number, sizeof number, "%.9f", (static_cast<double>(frames_[keyframe].pts) + 0.5) * tick);
        argv.insert(argv.end(), {"-seek_timestamp", "1", "-noaccurate_seek", "-ss", number});
    }
    argv.insert(argv.end(), {"-i", input_, "-map", "0:v:0"});
    return argv;
}

std::string VideoSource::DecodeFrom(int index, int keyframe, std::string& errors) const {
    std::vector<std::string> argv = DecodeCommand(keyframe);
    char number[64];
    const double tick = static_cast<double>(timeBaseNum_) / static_cast<double>(timeBaseDen_);
    std::string select;
    if (byNumber_) {
        select = "select=eq(n\\," + std::to_string(index) + ")";
    } else {
        // The frame whose time is nearer its own than either neighbour's: exact whatever the
        // rounding from the time base to seconds.
        const double pts = static_cast<double>(frames_[index].pts);
        const double low = index > 0 ? (pts + static_cast<double>(frames_[index - 1].pts)) / 2 : pts - 1 / tick;
        const double high =
            index + 1 < Frames() ? (pts + static_cast<double>(frames_[index + 1].pts)) / 2 : pts + 1 / tick;
        std::snprintf(number, sizeof number, "%.9f\\,%.9f", low * tick, high * tick);
        select = std::string("select=between(t\\,") + number + ")";
    }
    argv.insert(argv.end(), {"-vf", select, "-frames:v", "1", "-fps_mode", "passthrough"});
    if (convert_) argv.insert(argv.end(), {"-pix_fmt", decodedFormat_});
    argv.insert(argv.end(), {"-f", "yuv4mpegpipe", "-strict", "-1", "-"});
    return RunForOutput(argv, &errors);
}

// The keyframe at or before the frame, of those not known to start badly; -1: the start.
int VideoSource::KeyframeBefore(int from) const {
    std::lock_guard lock(uncleanMutex_);
    for (int k = from; k >= 0; --k)
        if (frames_[k].key && !unclean_.count(k)) {
            // The first keyframe is where a decode from the start begins anyway.
            for (int earlier = k - 1; earlier >= 0; --earlier)
                if (frames_[earlier].key) return k;
            return -1;
        }
    return -1;
}

VideoFrame VideoSource::DecodeAlone(int index) const {
    index = std::clamp(index, 0, Frames() - 1);
    int keyframe = byNumber_ ? -1 : KeyframeBefore(index);
    std::string errors;
    std::string bytes = DecodeFrom(index, keyframe, errors);
    for (int attempt = 0; keyframe >= 0 && (bytes.empty() || !errors.empty()); ++attempt) {
        // The decoder complained starting here, or the frame never came. A decode from an earlier
        // keyframe decides: the same frame, and the complaint was about frames this one does not
        // lean on (an open GOP's leading frames, decoded after the keyframe, shown before it);
        // another, and this keyframe is no clean start (its later frames lean on pictures before
        // it) and is not used again. After two, the start.
        const int earlier = attempt < 2 ? KeyframeBefore(keyframe - 1) : -1;
        std::string earlierErrors;
        std::string earlierBytes = DecodeFrom(index, earlier, earlierErrors);
        if (!bytes.empty() && earlierBytes == bytes) break;
        {
            std::lock_guard lock(uncleanMutex_);
            unclean_.insert(keyframe);
        }
        keyframe = earlier;
        bytes = std::move(earlierBytes);
        errors = std::move(earlierErrors);
    }
    return Finished(bytes, index);
}

VideoFrame VideoSource::Finished(std::string& bytes, int index) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose);
    if (bytes.empty() || !in) throw Failure(path_ + ": ffmpeg gave no frame " + std::to_string(index + 1));
    VideoFrame frame;
    frame.header = ReadY4mHeader(in.get(), path_, maxPixels_);
    // The stream's matrix and range, as ffprobe names them (else guessed by frame size).
    ApplyProbedEncoding(frame.header, decodedSpace_, decodedRange_);
    std::string line;
    FrameBuffer planes;
    if (!ReadY4mFrame(in.get(), path_, frame.header, 0, line, planes))
        throw Failure(path_ + ": ffmpeg gave no frame " + std::to_string(index + 1));
    frame.planes.assign(planes.begin(), planes.end());
    frame.notes = notes_;
    return frame;
}

VideoSource::~VideoSource() {
    if (reaper_.joinable()) {
        {
            std::lock_guard lock(reaperMutex_);
            stopping_ = true;
        }
        reaperWake_.notify_all();
        reaper_.join();
    }
    CloseDecoder();
}

void VideoSource::WaitForEnded() const {
    if (decoder_ && !decoder_->waited && waitpid(decoder_->pid, nullptr, WNOHANG) == decoder_->pid)
        decoder_->waited = true;
}

VideoSource::Decoder::~Decoder() {
    // The pipe closed first: a decoder blocked writing a frame ends on it; the signal settles one
    // that is still reading or seeking. Waited for, so that no process is left behind.
    if (frames) std::fclose(frames);
    if (errors >= 0) ::close(errors);
    if (pid > 0 && !waited) {
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void VideoSource::CloseDecoder() const {
    std::lock_guard lock(decoderMutex_);
    decoder_.reset();
}

pid_t VideoSource::DecoderProcess() const {
    std::lock_guard lock(decoderMutex_);
    return decoder_ ? decoder_->pid : 0;
}

double VideoSource::Seconds(int index) const {
    if (byNumber_ || frames_.empty()) return 0;
    index = std::clamp(index, 0, Frames() - 1);
    return static_cast<double>(frames_[index].pts - frames_[0].pts) * static_cast<double>(timeBaseNum_) /
           static_cast<double>(timeBaseDen_);
}

double VideoSource::Rate() const {
    const double span = Seconds(Frames() - 1);
    return Frames() > 1 && span > 0 ? (Frames() - 1) / span : 0;
}

double VideoSource::Duration(int index) const {
    if (index + 1 < Frames()) return Seconds(index + 1) - Seconds(index);
    const double rate = Rate();
    return rate > 0 ? 1 / rate : 0;
}

// ffmpeg decoding every frame from the keyframe on (-1: from the start), and writing them in
// presentation order from frame `from` on: the frames before it, and those before the keyframe's
// time that a seek may bring, are decoded and left out, as the decode of one frame leaves them.
std::unique_ptr<VideoSource::Decoder> VideoSource::StartDecoder(int keyframe, int from) const {
    std::vector<std::string> argv = DecodeCommand(keyframe);
    char number[64];
    const double tick = static_cast<double>(timeBaseNum_) / static_cast<double>(timeBaseDen_);
    if (byNumber_) {
        if (from > 0) argv.insert(argv.end(), {"-vf", "select=gte(n\\," + std::to_string(from) + ")"});
    } else {
        // From halfway between the frame before and this one, as the decode of one frame chooses.
        const int first = from;
        const double pts = static_cast<double>(frames_[first].pts);
        const double low = first > 0 ? (pts + static_cast<double>(frames_[first - 1].pts)) / 2 : pts - 0.5;
        std::snprintf(number, sizeof number, "%.9f", low * tick);
        argv.insert(argv.end(), {"-vf", std::string("select=gte(t\\,") + number + ")"});
    }
    argv.insert(argv.end(), {"-fps_mode", "passthrough"});
    if (convert_) argv.insert(argv.end(), {"-pix_fmt", decodedFormat_});
    argv.insert(argv.end(), {"-f", "yuv4mpegpipe", "-strict", "-1", "-"});

    auto decoder = std::make_unique<Decoder>();
    decoder->next = from;
    decoder->errors = memfd_create("ffmpeg-errors", MFD_CLOEXEC);
    if (decoder->errors < 0) throw Failure(std::string("cannot keep ffmpeg's errors: ") + std::strerror(errno));
    const int out = SpawnWithOutputPipe(argv, decoder->errors, decoder->pid);
    decoder->frames = fdopen(out, "rb");
    if (!decoder->frames) {
        ::close(out);
        throw Failure(std::string("cannot read ffmpeg's frames: ") + std::strerror(errno));
    }
    // A frame of 1080p 4:2:0 is 3 MB: read in large pieces.
    std::setvbuf(decoder->frames, nullptr, _IOFBF, size_t{1} << 20);
    decoder->header = ReadY4mHeader(decoder->frames, path_, maxPixels_);
    ApplyProbedEncoding(decoder->header, decodedSpace_, decodedRange_);
    return decoder;
}

// The decoder's next frame; false when it has no more. `complained`: it wrote errors since the
// last frame read.
bool VideoSource::ReadOn(Decoder& decoder, VideoFrame& frame, bool& complained) const {
    std::string line;
    FrameBuffer planes;
    if (!ReadY4mFrame(decoder.frames, path_, decoder.header, decoder.next, line, planes)) return false;
    struct stat written {};
    if (fstat(decoder.errors, &written) == 0 && static_cast<size_t>(written.st_size) > decoder.errorsRead) {
        complained = true;
        decoder.errorsRead = static_cast<size_t>(written.st_size);
    }
    frame.header = decoder.header;
    frame.planes = std::move(planes);
    frame.notes = notes_;
    ++decoder.next;
    return true;
}

void VideoSource::Keep(int index, VideoFrame frame) const {
    if (Kept(index)) return;
    kept_.emplace_front(index, std::move(frame));
    keptBytes_ += frame.planes.size();
    while (kept_.size() > 1 && keptBytes_ > kKeptBytes) {
        keptBytes_ -= kept_.back().second.planes.size();
        kept_.pop_back();
    }
}

const VideoFrame* VideoSource::Kept(int index) const {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->first == index) {
            kept_.splice(kept_.begin(), kept_, it);
            return &kept_.front().second;
        }
    return nullptr;
}

VideoFrame VideoSource::Decode(int index) const {
    index = std::clamp(index, 0, Frames() - 1);
    std::lock_guard lock(decoderMutex_);
    if (const VideoFrame* kept = Kept(index)) return *kept;
    const int keyframe = byNumber_ ? -1 : KeyframeBefore(index);
    const int start = std::max(keyframe, 0);
    // Read on when the open decoder is at or before the frame and no farther from it than a
    // decode from the keyframe would be, give or take what starting costs.
    const bool readOn = decoder_ && decoder_->next <= index &&
                        (decoder_->next >= start || index - decoder_->next <= index - start + kRestartFrames);
    bool complained = false;
    std::vector<int> read;
    std::optional<VideoFrame> alone;
    try {
        if (!readOn) {
            // A jump: only the frame itself comes over the pipe, the frames between the keyframe
            // and it are only decoded. A step back (the frame after it kept): the frames before it
            // come too, as many as half of what is kept holds, for the steps back after it.
            int from = index;
            if (Kept(index + 1)) {
                const size_t frameBytes = std::max<size_t>(kept_.front().second.planes.size(), 1);
                from = std::max(start, index + 1 - static_cast<int>(std::max<size_t>(kKeptBytes / frameBytes / 2, 1)));
            }
            decoder_.reset();
            decoder_ = StartDecoder(keyframe, from);
        }
        VideoFrame frame;
        while (decoder_->next <= index) {
            const int at = decoder_->next;
            if (!ReadOn(*decoder_, frame, complained)) break;
            read.push_back(at);
            if (at < index) Keep(at, std::move(frame));
        }
        if (!read.empty() && read.back() == index) {
            // The decoder complained on its way here: the frame as a decode of its own gives it
            // settles whether it is that frame (the decode of one frame knows the keyframes that
            // are no clean start).
            if (complained) alone = DecodeAlone(index);
            if (!complained || alone->planes == frame.planes) {
                Keep(index, frame);
                return frame;
            }
        }
    } catch (const Failure&) {
        // A decoder that died or wrote a cut frame: the decode of one frame says what is wrong.
    }
    for (const int at : read)
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first == at) {
                keptBytes_ -= it->second.planes.size();
                kept_.erase(it);
                break;
            }
    decoder_.reset();
    if (!alone) alone = DecodeAlone(index);
    Keep(index, *alone);
    return std::move(*alone);
}

}  // namespace tonalith::cli
