// A video for `tonalith grade`: one frame at a time, decoded by ffmpeg on demand into a
// YUV4MPEG2 stream, so the plug-in sees the frame as `tonalith apply` sees the video. Frames are
// known by their timestamps, read once when the video is opened: frame N is the Nth frame a
// decode from the start gives, whatever the frame rate does, and asking for it decodes from the
// keyframe before it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/limits.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {

struct VideoFrame {
    Y4mHeader header;
    FrameBuffer planes;  // Y, Cb, Cr as stored
    std::vector<std::string> notes;  // the video's Notes(), for the page
};

class VideoSource {
public:
    // More frames than this are not indexed: the index of a very long video stays within 16 MB
    // and ffprobe's reading of the file once, and the frames past it cannot be chosen (Notes()
    // says so).
    static constexpr int64_t kMaxIndexedFrames = 1'000'000;
    // When only a decode finds the frames (the container gives them no times): about an hour at
    // 25 frames a second, a few minutes of decoding for HD.
    static constexpr int64_t kMaxDecodedFrames = 100'000;

    // Asks ffprobe for the stream and every frame's timestamp; throws a clear error when the file
    // has no video ffmpeg can read, or when its frames are over `maxPixels` (--max-pixels).
    explicit VideoSource(const std::string& path, int64_t maxPixels = kDefaultMaxPixels,
                         int64_t maxFrames = kMaxIndexedFrames);

    int Frames() const { return static_cast<int>(frames_.size()); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The pixel format as stored, and the one frames are decoded to (the nearest layout the
    // plug-in's YUV4MPEG2 reader takes: depth kept, alpha dropped, chroma never coarser).
    const std::string& StoredFormat() const { return storedFormat_; }
    const std::string& DecodedFormat() const { return decodedFormat_; }
    // What the user should know: a layout converted, an index cut short. One sentence each.
    const std::vector<std::string>& Notes() const { return notes_; }
    // The stream's colour description as ffprobe names it ("bt709", "tv", ...; "" when unset).
    const std::string& ColourSpace() const { return colourSpace_; }
    const std::string& ColourRange() const { return colourRange_; }
    const std::string& ColourPrimaries() const { return colourPrimaries_; }
    const std::string& ColourTransfer() const { return colourTransfer_; }

    // Frame `index` (0-based, clamped into the clip): ffmpeg seeks to the keyframe at or before
    // it and keeps only the frame with its timestamp. When the decoder reports trouble starting
    // there, a decode from the keyframe before settles it: a keyframe whose later frames lean on
    // earlier pictures gives another frame and is not used again; an open GOP's keyframe, whose
    // trouble is only with its leading frames, gives the same one.
    VideoFrame Decode(int index) const;

private:
    struct FrameTime {
        int64_t pts = 0;
        bool key = false;
    };
    void IndexFrames(int64_t maxFrames);
    bool IndexPackets(int64_t maxFrames);
    std::string DecodeFrom(int index, int keyframe, std::string& errors) const;

    std::string path_;   // as the user gave it, for messages
    std::string input_;  // as ffmpeg is given it: never read as a URL or an option
    int64_t maxPixels_;
    int width_ = 0, height_ = 0;
    int64_t timeBaseNum_ = 1, timeBaseDen_ = 1;
    std::vector<FrameTime> frames_;  // in presentation order
    bool byNumber_ = false;          // no timestamps: frames are counted from the start
    std::string storedFormat_, decodedFormat_;
    bool convert_ = false;
    std::vector<std::string> notes_;
    std::string colourSpace_, colourRange_, colourPrimaries_, colourTransfer_;
    std::string decodedSpace_, decodedRange_;  // of the frames ffmpeg hands over, after any conversion
    mutable std::mutex uncleanMutex_;
    mutable std::set<int> unclean_;  // keyframes a decode cannot start from cleanly
};

}  // namespace tonalith::cli
