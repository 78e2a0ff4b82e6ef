// A video's frames as `tonalith grade` decodes them, against a decode of the whole video from the
// start: the frame the slider names is that decode's frame of that number, whatever the frame
// rate, the GOP structure or the layout; and the graded frame the page offers, through a zero
// YCbCr chain, is that frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/grade/video/process.h"
#include "cli/grade/session.h"
#include "cli/grade/video/video_source.h"

namespace tonalith::cli {
namespace {

namespace fs = std::filesystem;

const char* const kCockatoo = "/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4";
const char* const kPhoneClip = "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4";

// A private folder for the clips a test makes, removed at the end.
struct Folder {
    fs::path path;
    Folder() {
        char name[] = "/tmp/tonalith-video-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void Ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
    RunForOutput(args);
}

struct Frames {
    Y4mHeader header;
    std::vector<FrameBuffer> frames;
};

Frames ReadAll(std::string bytes, const std::string& name) {
    Frames out;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(bytes.data(), bytes.size(), "rb"), &std::fclose);
    if (bytes.empty() || !in) return out;
    out.header = ReadY4mHeader(in.get(), name);
    std::string line;
    FrameBuffer frame;
    while (ReadY4mFrame(in.get(), name, out.header, static_cast<int64_t>(out.frames.size()), line, frame))
        out.frames.push_back(frame);
    return out;
}

// The reference: the video decoded from its start, every frame in order (`wanted` empty) or only
// the frames of those numbers, converted to `format` when one is given.
Frames DecodedFromStart(const std::string& path, const std::vector<int>& wanted = {}, const std::string& format = "") {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + path, "-map", "0:v:0"};
    if (!wanted.empty()) {
        std::string select = "select=";
        for (size_t i = 0; i < wanted.size(); ++i) select += (i ? "+" : "") + std::string("eq(n\\,") + std::to_string(wanted[i]) + ")";
        argv.insert(argv.end(), {"-vf", select});
    }
    argv.insert(argv.end(), {"-fps_mode", "passthrough"});
    if (!format.empty()) argv.insert(argv.end(), {"-pix_fmt", format});
    argv.insert(argv.end(), {"-f", "yuv4mpegpipe", "-strict", "-1", "-"});
    return ReadAll(RunForOutput(argv), path);
}

int FramesDecodedFromStart(const std::string& path) {
    const std::string out = RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", "file:" + path});
    return std::stoi(out);
}

// The luma of two frames of one layout, sample by sample; the largest difference.
int LumaDifference(const Y4mHeader& header, const FrameBuffer& a, const FrameBuffer& b) {
    const size_t samples = static_cast<size_t>(header.width) * header.height;
    int worst = 0;
    for (size_t i = 0; i < samples; ++i) {
        const int va = header.bitDepth > 8 ? a[2 * i] | a[2 * i + 1] << 8 : a[i];
        const int vb = header.bitDepth > 8 ? b[2 * i] | b[2 * i + 1] << 8 : b[i];
        worst = std::max(worst, std::abs(va - vb));
    }
    return worst;
}

Chain ZeroYcbcr() {
    Chain chain;
    chain.stages.resize(1);
    chain.stages[0].model = kYcbcr;
    return chain;
}

Image TinyPicture() {
    Image image;
    image.width = 2;
    image.height = 2;
    image.samples.assign(12, 128);
    return image;
}

// Every frame asked for (`wanted`, or all of them) compared with the decode from the start; the
// numbers of those that differ, for the message. Then the graded frame the page saves, through a
// zero YCbCr chain, for the first and last frame asked for.
void ExpectFramesAsDecodedFromStart(const std::string& path, std::vector<int> wanted) {
    const VideoSource source(path);
    EXPECT_EQ(source.Frames(), FramesDecodedFromStart(path)) << "frame count of " << path;
    const Frames reference = DecodedFromStart(path, wanted);
    if (wanted.empty())
        for (int i = 0; i < static_cast<int>(reference.frames.size()); ++i) wanted.push_back(i);
    ASSERT_EQ(reference.frames.size(), wanted.size()) << path;
    std::string wrong;
    int wrongCount = 0;
    std::vector<std::pair<size_t, VideoFrame>> decoded;  // the first and last asked for
    for (size_t i = 0; i < wanted.size(); ++i) {
        VideoFrame frame;
        try {
            frame = source.Decode(wanted[i]);
        } catch (const Failure& e) {
            ADD_FAILURE() << e.what();
        }
        if (frame.header.width != reference.header.width || frame.header.height != reference.header.height ||
            frame.planes != reference.frames[i]) {
            wrong += " " + std::to_string(wanted[i]);
            ++wrongCount;
        }
        if ((i == 0 || i + 1 == wanted.size()) && frame.header.width > 0) decoded.emplace_back(i, std::move(frame));
    }
    EXPECT_EQ(wrongCount, 0) << path << ": " << wrongCount << " of " << wanted.size()
                             << " frames differ from the decode from the start:" << wrong;

    GradeSession session(TONALITH_PLUGIN_PATH, TinyPicture(), ZeroYcbcr());
    for (const auto& [i, frame] : decoded) {
        session.SetFrame(frame, wanted[i], source.Frames());
        const Frames graded = ReadAll(session.GradedFrameY4m(), "frame.y4m");
        ASSERT_EQ(graded.frames.size(), 1u);
        EXPECT_LE(LumaDifference(reference.header, graded.frames[0], reference.frames[i]), 1)
            << path << ": graded frame " << wanted[i];
    }
}

// The clips a user brings: 4:4:4 H.264 with B-frames, a variable frame rate, open GOPs, and a
// clip cut at an open GOP's keyframe (its leading frames without timestamps, dropped by the
// decoder). Each decoded frame by frame against the decode from the start.
TEST(GradeVideo, EachFrameIsTheFrameOfThatNumberFromTheStart) {
    Folder folder;
    const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"444.mp4", {"-frames:v", "30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-bf", "3",
                     "-g", "12"}},
        // A long first frame, then irregular steps, as a phone writes them.
        {"vfr.mp4", {"-frames:v", "30", "-vf", "setpts='(N/25+gte(N\\,1)*0.15+eq(mod(N\\,7)\\,3)*0.013)/TB'",
                     "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "15"}},
        {"open-gop.mp4", {"-frames:v", "45", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                          "open-gop=1:keyint=15:min-keyint=15:scenecut=0:bframes=3:b-adapt=0"}},
        // A camera's MPEG-TS: timestamps from 1.4 s, B-frames.
        {"camera.mts", {"-frames:v", "20", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "8", "-f",
                        "mpegts"}},
        // An elementary stream: no container, no times; found by decoding.
        {"raw.h264", {"-frames:v", "20", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "8", "-f", "h264"}},
        {"open-gop.mkv", {"-frames:v", "45", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                          "open-gop=1:keyint=15:min-keyint=15:scenecut=0:bframes=3:b-adapt=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = source;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(folder / c.name);
        Ffmpeg(args);
        ExpectFramesAsDecodedFromStart(folder / c.name, {});
    }
    // Cut with stream copy at an open GOP's second keyframe.
    Ffmpeg({"-ss", "0.7", "-i", folder / "open-gop.mp4", "-c", "copy", folder / "cut.mkv"});
    SCOPED_TRACE("cut.mkv");
    ExpectFramesAsDecodedFromStart(folder / "cut.mkv", {});
    for (const char* name : {"cut.mkv", "raw.h264"}) {
        const VideoSource found(folder / name);
        ASSERT_FALSE(found.Notes().empty()) << name;
        EXPECT_NE(found.Notes().back().find("found by decoding it once"), std::string::npos) << found.Notes().back();
    }
}

TEST(GradeVideo, RealClipsShowTheFrameOfThatNumber) {
    struct Case {
        const char* path;
        std::vector<int> wanted;  // empty: every frame
    };
    const Case cases[] = {
        // 4:4:4 H.264 whose keyframe at 145 is no clean start: frames from 145 on need the one before.
        {kCockatoo, {0, 1, 2, 40, 75, 76, 77, 99, 100, 101, 144, 145, 146, 147, 160, 200, 250, 279}},
        // A phone's variable frame rate: a long first frame, then about 30 a second.
        {kPhoneClip, {}},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (!fs::exists(c.path)) {
            std::printf("no %s here (its package is not installed): skipped\n", c.path);
            continue;
        }
        SCOPED_TRACE(c.path);
        ExpectFramesAsDecodedFromStart(c.path, c.wanted);
        // As the page reaches them: a jump, the frames after it, a step back across a keyframe.
        const VideoSource source(c.path);
        const int frames = source.Frames();
        const std::vector<int> order = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, frames / 2, frames / 2 - 1,
                                        frames / 2 - 2, 3, 2, 1, 0, frames - 1};
        const Frames reference = DecodedFromStart(c.path);
        for (const int n : order) {
            ASSERT_LT(n, static_cast<int>(reference.frames.size()));
            EXPECT_TRUE(source.Decode(n).planes == reference.frames[static_cast<size_t>(n)]) << "frame " << n;
        }
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "none of the real clips is installed";
}

// A process that is gone: not running, and not left a zombie for want of being waited for.
bool Gone(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return false;  // still there, zombie or not
    return true;
}

// The decoder left open, on H.264 with B-frames and a keyframe every 10 frames: frames read on
// after a jump, a step back across a keyframe (the decoder started again before it), a step of
// ten, each the frame a decode from the start gives; the next frames come from the same ffmpeg,
// and every ffmpeg the source started is waited for when it is done with.
TEST(GradeVideo, TheOpenDecoderGivesTheFramesAFreshDecodeGives) {
    Folder folder;
    const std::string clip = folder / "gop10.mp4";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "45", "-c:v", "libx264", "-preset",
            "ultrafast", "-bf", "2", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0", clip});
    const Frames reference = DecodedFromStart(clip);
    ASSERT_EQ(reference.frames.size(), 45u);
    struct Step {
        int frame;
        bool sameDecoder;  // read on from the decoder already open
    };
    // A jump into a GOP, the frames after it, a step back across the keyframe at 20 (not yet
    // decoded: the decoder starts again at 10), a step of ten, thirteen frames on (read on:
    // cheaper than starting again at 40), a jump back to the start.
    const Step steps[] = {{23, false}, {24, true}, {25, true}, {26, true}, {19, false}, {20, true},
                          {30, true},  {31, true}, {44, true},  {0, false}, {1, true}, {2, true}};
    const VideoSource source(clip);
    std::vector<pid_t> started;
    for (const Step& step : steps) {
        SCOPED_TRACE("frame " + std::to_string(step.frame));
        const pid_t before = source.DecoderProcess();
        const VideoFrame frame = source.Decode(step.frame);
        EXPECT_TRUE(frame.planes == reference.frames[static_cast<size_t>(step.frame)]);
        EXPECT_TRUE(frame.planes == source.DecodeAlone(step.frame).planes);
        const pid_t now = source.DecoderProcess();
        ASSERT_GT(now, 0);
        EXPECT_EQ(now == before, step.sameDecoder);
        if (now != before) started.push_back(now);
    }
    // Each decoder given up for another was waited for.
    for (size_t i = 0; i + 1 < started.size(); ++i) EXPECT_TRUE(Gone(started[i])) << "ffmpeg " << started[i];
    // A step back to frames already seen needs no decoder at all.
    const pid_t open = source.DecoderProcess();
    EXPECT_TRUE(source.Decode(1).planes == reference.frames[1]);
    EXPECT_TRUE(source.Decode(0).planes == reference.frames[0]);
    EXPECT_EQ(source.DecoderProcess(), open);
    source.CloseDecoder();
    EXPECT_EQ(source.DecoderProcess(), 0);
    EXPECT_TRUE(Gone(open));
}

// A decoder that dies mid-clip is waited for at once and replaced; a file cut short gives its frames up
// to the cut and a clear error past it; the source's end waits for its decoder.
TEST(GradeVideo, ADecoderThatDiesOrAFileCutShortIsSafe) {
    Folder folder;
    const std::string clip = folder / "clip.mkv";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "40", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "10", clip});
    const Frames reference = DecodedFromStart(clip);
    ASSERT_EQ(reference.frames.size(), 40u);
    pid_t last = 0;
    {
        const VideoSource source(clip);
        EXPECT_TRUE(source.Decode(5).planes == reference.frames[5]);
        const pid_t killed = source.DecoderProcess();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        // Waited for while no frame is asked for: within two seconds, no zombie.
        for (int i = 0; i < 40 && !Gone(killed); ++i) usleep(50'000);
        EXPECT_TRUE(Gone(killed)) << "the killed ffmpeg " << killed << " is left a zombie";
        // What the killed decoder wrote before it died may still be read (a pipe holds several of
        // these small frames); past that, a new decoder gives the frames.
        EXPECT_TRUE(source.Decode(6).planes == reference.frames[6]);
        EXPECT_TRUE(source.Decode(7).planes == reference.frames[7]);
        EXPECT_TRUE(source.Decode(35).planes == reference.frames[35]);
        last = source.DecoderProcess();
        ASSERT_GT(last, 0);
        EXPECT_NE(last, killed);
    }
    EXPECT_TRUE(Gone(last)) << "the decoder outlived its source";

    // The file cut in the middle after its frames were indexed: what is left is read, the frames
    // past the cut are refused with the file's name.
    std::string cut = folder / "cut.mkv";
    fs::copy_file(clip, cut);
    const VideoSource source(cut);
    EXPECT_TRUE(source.Decode(3).planes == reference.frames[3]);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    int given = 0, refused = 0;
    for (int i = 4; i < 40; ++i) {
        try {
            const VideoFrame frame = source.Decode(i);
            ++given;
            EXPECT_TRUE(frame.planes == reference.frames[static_cast<size_t>(i)]) << "frame " << i;
        } catch (const Failure& e) {
            ++refused;
            EXPECT_NE(std::string(e.what()).find("cut.mkv"), std::string::npos) << e.what();
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(given, 0);
    const pid_t open = source.DecoderProcess();
    source.CloseDecoder();
    if (open > 0) {
        EXPECT_TRUE(Gone(open));
    }
}

// Layouts the YUV4MPEG2 reader does not take, decoded to the nearest one it does, and said so.
TEST(GradeVideo, OtherLayoutsAreDecodedToTheNearestOneTaken) {
    Folder folder;
    struct Case {
        const char* name;
        std::vector<std::string> encode;
        const char* decoded;  // ffmpeg's name of the layout frames are decoded to
        const char* said;     // in the note
    };
    const Case cases[] = {
        {"grey.mkv", {"-pix_fmt", "gray", "-c:v", "ffv1"}, "yuv420p", "grey"},
        {"grey10.mkv", {"-pix_fmt", "gray10le", "-c:v", "ffv1"}, "yuv420p10le", "grey"},
        {"dv411.nut", {"-pix_fmt", "yuv411p", "-c:v", "rawvideo"}, "yuv422p", "4:1:1"},
        {"yuv410.nut", {"-pix_fmt", "yuv410p", "-c:v", "rawvideo"}, "yuv420p", "4:1:0"},
        {"yuv440.nut", {"-pix_fmt", "yuv440p", "-c:v", "rawvideo"}, "yuv444p", "4:4:0"},
        {"nine-bit.mkv", {"-pix_fmt", "yuv420p9le", "-c:v", "ffv1"}, "yuv420p10le", "9-bit"},
        {"animation.mov", {"-pix_fmt", "rgb24", "-c:v", "qtrle"}, "yuv444p", "RGB"},
        {"ffv1-rgb.mkv", {"-pix_fmt", "gbrp", "-c:v", "ffv1"}, "yuv444p", "RGB"},
        {"ffv1-rgb10.mkv", {"-pix_fmt", "gbrp10le", "-c:v", "ffv1"}, "yuv444p10le", "RGB"},
        {"alpha.mkv", {"-pix_fmt", "yuva420p", "-c:v", "ffv1"}, "yuv420p", "alpha"},
        {"animation-alpha.mov", {"-pix_fmt", "argb", "-c:v", "qtrle"}, "yuv444p", "alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "3"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(folder / c.name);
        Ffmpeg(args);
        const VideoSource source(folder / c.name);
        EXPECT_EQ(source.DecodedFormat(), c.decoded);
        ASSERT_EQ(source.Notes().size(), 1u);
        EXPECT_NE(source.Notes()[0].find(c.said), std::string::npos) << source.Notes()[0];
        // As ffmpeg itself converts the decode from the start.
        const Frames reference = DecodedFromStart(folder / c.name, {1}, c.decoded);
        ASSERT_EQ(reference.frames.size(), 1u);
        const VideoFrame frame = source.Decode(1);
        EXPECT_EQ(frame.header.line, reference.header.line);
        EXPECT_TRUE(frame.planes == reference.frames[0]);
        EXPECT_EQ(frame.notes, source.Notes());
        if (std::string(c.said) == "grey" && frame.header.bitDepth == 8) {
            // Neutral chroma: every Cb and Cr sample at the middle of its range.
            const size_t luma = static_cast<size_t>(frame.header.width) * frame.header.height;
            for (size_t i = luma; i < frame.planes.size(); ++i) ASSERT_EQ(frame.planes[i], 128) << "chroma sample " << i;
        }
    }
}

// What another part of the program reads to interpret the samples: the stream's own description.
TEST(GradeVideo, TheStreamsColourDescriptionIsRead) {
    Folder folder;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "2", "-c:v", "ffv1", "-colorspace",
            "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-color_range", "pc",
            folder / "tagged.mkv"});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "2", "-c:v", "ffv1", folder / "plain.mkv"});
    const VideoSource tagged(folder / "tagged.mkv");
    EXPECT_EQ(tagged.ColourSpace(), "bt2020nc");
    EXPECT_EQ(tagged.ColourPrimaries(), "bt2020");
    EXPECT_EQ(tagged.ColourTransfer(), "smpte2084");
    EXPECT_EQ(tagged.ColourRange(), "pc");
    const VideoSource plain(folder / "plain.mkv");
    EXPECT_EQ(plain.ColourSpace(), "");
    EXPECT_EQ(plain.ColourTransfer(), "");
    EXPECT_TRUE(plain.Notes().empty());
}

// Frames over the pixel budget are refused from ffprobe's size, with apply's words.
TEST(GradeVideo, FramesOverThePixelBudgetAreRefusedFromTheirSize) {
    Folder folder;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "2", "-c:v", "ffv1", folder / "clip.mkv"});
    try {
        VideoSource source(folder / "clip.mkv", 3000);
        FAIL() << "a 64x48 video passed a budget of 3000 pixels";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("clip.mkv: frames of 64x48 pixels is over the budget of 3000 (--max-pixels)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(VideoSource(folder / "clip.mkv", 64 * 48).Frames(), 2);
}

// The index of a video longer than its bound keeps the bound's frames, each still exact, and says so.
TEST(GradeVideo, TheFrameIndexIsBoundedAndSaysSo) {
    Folder folder;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "12", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "4", folder / "clip.mp4"});
    const VideoSource bounded(folder / "clip.mp4", kDefaultMaxPixels, 5);
    EXPECT_EQ(bounded.Frames(), 5);
    ASSERT_EQ(bounded.Notes().size(), 1u);
    EXPECT_NE(bounded.Notes()[0].find("only its first 5 frames"), std::string::npos) << bounded.Notes()[0];
    const Frames reference = DecodedFromStart(folder / "clip.mp4", {4});
    ASSERT_EQ(reference.frames.size(), 1u);
    EXPECT_TRUE(bounded.Decode(4).planes == reference.frames[0]);
    const VideoSource whole(folder / "clip.mp4", kDefaultMaxPixels, 12);
    EXPECT_EQ(whole.Frames(), 12);
    EXPECT_TRUE(whole.Notes().empty());
}

// A name ffmpeg would read as a URL or an option.
TEST(GradeVideo, NamesWithAColonOrADashAreFiles) {
    Folder folder;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "3", "-c:v", "ffv1", folder / "clip.mkv"});
    const fs::path here = fs::current_path();
    fs::current_path(folder.path);
    for (const char* name : {"2024-01-01T10:11:12.mkv", "-clip.mkv", "file:clip.mkv"}) {
        SCOPED_TRACE(name);
        fs::copy_file("clip.mkv", name);
        try {
            const VideoSource source(name);
            EXPECT_EQ(source.Frames(), 3);
            EXPECT_EQ(source.Decode(2).header.width, 48);
        } catch (const Failure& e) {
            ADD_FAILURE() << e.what();
        }
    }
    fs::current_path(here);
}

}  // namespace
}  // namespace tonalith::cli
