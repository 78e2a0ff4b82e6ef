// A video for `tonalith grade`: one frame at a time, decoded by ffmpeg into a YUV4MPEG2 stream,
// so the plug-in sees the frame as `tonalith apply` sees the video. Frames are known by their
// timestamps, read once when the video is opened: frame N is the Nth frame a decode from the start
// gives, whatever the frame rate does. One ffmpeg stays open, decoding forward from the keyframe
// last sought: the next frame, a step forward and playback read on from it; a jump starts it
// again at the keyframe before the frame; the frames last decoded are kept for a step back.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
    // Ends the decoder still open, and waits for it.
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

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
    // The frame comes from the decoder left open when it is at or a little before the frame,
    // from the frames kept, or from a decoder started again at the keyframe before it; each way
    // the same bytes. Throws a clear error when ffmpeg gives no such frame.
    VideoFrame Decode(int index) const;
    // The same frame by a decode of its own, from the keyframe before it: what Decode checks the
    // open decoder against when the decoder complains.
    VideoFrame DecodeAlone(int index) const;
    // Ends the open decoder now (it starts again when a frame is asked for); waits for it.
    void CloseDecoder() const;
    // The open decoder's process id, 0 when none is open (for tests).
    pid_t DecoderProcess() const;

    // When frame `index` shows, in seconds from the first frame, and how long it shows (till the
    // next frame; the last one, as long as the average). 0 for a video without timestamps.
    double Seconds(int index) const;
    double Duration(int index) const;
    // The frames the clip shows a second, on average over its frames (0: no timestamps).
    double Rate() const;

    // At most this many bytes of decoded frames are kept: about 60 frames of 1080p 4:2:0, two
    // seconds of stepping back with no decoding.
    static constexpr size_t kKeptBytes = size_t{192} << 20;
    // Reading on past this many frames more than a decode from the keyframe before would cost,
    // the decoder is started again there instead (starting costs about that many frames).
    static constexpr int kRestartFrames = 12;

private:
    struct FrameTime {
        int64_t pts = 0;
        bool key = false;
    };
    void IndexFrames(int64_t maxFrames);
    bool IndexPackets(int64_t maxFrames);
    std::vector<std::string> DecodeCommand(int keyframe) const;
    std::string DecodeFrom(int index, int keyframe, std::string& errors) const;
    int KeyframeBefore(int index) const;
    VideoFrame Finished(std::string& bytes, int index) const;

    // The decoder left open: ffmpeg decoding from a keyframe and writing every frame from `next`
    // on into a pipe, its errors into a file of its own in memory.
    struct Decoder {
        pid_t pid = 0;
        bool waited = false;  // it ended and was waited for; what it wrote can still be read
        std::FILE* frames = nullptr;
        int errors = -1;
        size_t errorsRead = 0;
        Y4mHeader header;
        int next = 0;  // the frame it gives next
        ~Decoder();
    };
    std::unique_ptr<Decoder> StartDecoder(int keyframe, int from) const;
    bool ReadOn(Decoder& decoder, VideoFrame& frame, bool& complained) const;
    void Keep(int index, VideoFrame frame) const;
    const VideoFrame* Kept(int index) const;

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

    mutable std::mutex decoderMutex_;  // taken before uncleanMutex_, never after
    mutable std::unique_ptr<Decoder> decoder_;
    mutable std::list<std::pair<int, VideoFrame>> kept_;  // the most recent first
    mutable size_t keptBytes_ = 0;

    // Waits for a decoder that ends by itself (killed, or at the clip's end) within a quarter of
    // a second, so that none is left a zombie while no frame is asked for.
    void WaitForEnded() const;
    std::mutex reaperMutex_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tonalith::cli
