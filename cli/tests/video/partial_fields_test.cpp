// The subsampled layouts keep only the luma of the pixels at the luma sites and only the chroma of
// those at the chroma sites, so the conversion back to YC that ends a chain in RGB or CMYK makes
// just those fields. The frames must come out byte for byte as with every field made: for every
// chain shape (the last conversion found among several, chains that end in YC, unknown stages),
// layout, depth, range and matrix, odd sizes, strips and bands, and on real clips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/stage_option.h"
#include "cli/files/output_file.h"
#include "cli/plugin/plugin_host.h"
#include "cli/tests/video/video_fixture.h"
#include "cli/video/sample_kernels.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {
namespace {

using test::AllZero;
using test::HeaderOf;
using test::RandomFrame;
using test::Unknown;

const Stage kRgb1 = ParseStageOption("RGB: R(off)=10,G(gamm)=8,B(upper)=18");
const Stage kRgb2 = ParseStageOption("RGB: R(gamm)=-30,B(lower)=40");
const Stage kHsv1 = ParseStageOption("HSV: H(offs)=40");
const Stage kYc1 = ParseStageOption("YCbCr: Y(lower)=24,Cb(con+)=-140");
const Stage kCmyk1 = ParseStageOption("CMYK: K(gamm)=30");

Chain Example(const char* name) { return LoadChainFile(std::string(TONALITH_EXAMPLES_DIR) + "/" + name).chain; }

struct ChainCase {
    const char* name;
    Chain chain;
};
std::vector<ChainCase> ChainCases() {
    return {
        {"teal-orange.json (HSV, HSV, RGB)", Example("teal-orange.json")},
        {"warm-film.json (RGB)", Example("warm-film.json")},
        {"HSV then RGB", Chain{{kHsv1, kRgb1}}},
        {"RGB, HSV, RGB: the second of two conversions back ends it", Chain{{kRgb1, kHsv1, kRgb2}}},
        {"RGB, YCbCr, CMYK", Chain{{kRgb1, kYc1, kCmyk1}}},
        {"RGB, unknown type skipped, RGB: one conversion back", Chain{{kRgb1, Unknown(7), kRgb2}}},
        {"RGB, all-zero HSV kept by a later stage, RGB", Chain{{kRgb1, AllZero(kHsv), kRgb2}}},
        {"RGB then all-zero HSV left out", Chain{{kRgb1, AllZero(kHsv)}}},
        {"RGB then HSV: ends in YC", Chain{{kRgb1, kHsv1}}},
        {"RGB then YCbCr: ends in YC", Chain{{kRgb1, kYc1}}},
        {"CMYK", Chain{{kCmyk1}}},
        {"all-zero RGB", Chain{{AllZero(kRgb)}}},
    };
}

FrameBuffer Corrected(const Y4mHeader& header, PluginHost& host, const FrameBuffer& in, int stripRows = 0) {
    FrameBuffer out(in.size());
    FrameCorrector corrector(header, {&host}, stripRows);
    EXPECT_TRUE(corrector.Correct(in.data(), out.data()));
    return out;
}

TEST(PartialFields, EveryChainLayoutDepthAndRangeComesOutAsWithEveryFieldMade) {
    const char* layouts[] = {"C420jpeg", "C420mpeg2", "C420paldv", "C420p10", "C420p12", "C420p16",
                             "C422",     "C422p10",   "C422p16",   "C444",    "C444p10"};
    const char* sizes[] = {"W37 H23", "W2 H1", "W1 H3", "W64 H9"};
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    reference->SetFieldTrimming(false);
    for (const ChainCase& c : ChainCases()) {
        host.SetChain(ToBlock(c.chain));
        reference->SetChain(ToBlock(c.chain));
        for (const bool limited : {true, false})
            for (const char* layout : layouts)
                for (const char* size : sizes)
                    for (const Matrix matrix : {Matrix::kBt601, Matrix::kBt709}) {
                        const std::string line = std::string("YUV4MPEG2 ") + size + " F25:1 Ip A1:1 " + layout +
                                                 (limited ? " XCOLORRANGE=LIMITED" : " XCOLORRANGE=FULL") + "\n";
                        Y4mHeader header = HeaderOf(line);
                        header.matrix = matrix;
                        host.SetLimitedRange(limited);
                        reference->SetLimitedRange(limited);
                        const FrameBuffer in = RandomFrame(header, 17);
                        SCOPED_TRACE(std::string(c.name) + ", " + MatrixName(matrix) + ", " + line);
                        // Whole frames in one strip, and strips of two rows (several calls a frame).
                        for (const int strip : {0, 2})
                            EXPECT_TRUE(Corrected(header, host, in, strip) == Corrected(header, *reference, in, strip))
                                << "strips of " << strip << " rows";
                    }
    }
}

// The luma sites' Y, taken from the host's conversion straight into int16, to codes: every int16
// (clamped to the scale) as the depth's map gives it, with a tail after the vector groups.
TEST(PartialFields, LumaToPlaneAgreesWithTheMapForEveryValue) {
    const size_t n = 65536 + 13;
    std::vector<int16_t> luma(n);
    for (size_t i = 0; i < n; ++i) luma[i] = static_cast<int16_t>(i * 40503u);
    for (const int depth : {8, 10, 12, 16}) {
        const SampleMap& map = MapsForDepth(depth).lumaOut;
        std::vector<uint8_t> plane(2 * n + 2, 0xEE);
        LumaToPlane(luma.data(), plane.data(), n, depth);
        int64_t mismatches = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t code = plane[i];
            if (depth > 8) code = plane[2 * i] | static_cast<uint32_t>(plane[2 * i + 1]) << 8;
            mismatches += code != MapOut(map, luma[i]);
        }
        const size_t end = depth > 8 ? 2 * n : n;
        mismatches += plane[end] != 0xEE;
        EXPECT_EQ(mismatches, 0) << depth << "-bit";
    }
}

// A 1920x1080 frame of each subsampled layout the benchmark times, HSV then RGB, on one band and
// on several (each band's instance made by the corrector, as `tonalith apply` does).
TEST(PartialFields, HsvThenRgbOnHdFramesOnOneBandAndOnSeveral) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    reference->SetFieldTrimming(false);
    const Block block = ToBlock(Example("teal-orange.json"));
    host.SetChain(block);
    reference->SetChain(block);
    for (const char* layout : {"C420jpeg", "C420p10", "C422p10"}) {
        Y4mHeader header = HeaderOf(std::string("YUV4MPEG2 W1920 H1080 F25:1 Ip A1:1 ") + layout + "\n");
        header.matrix = Matrix::kBt601;
        host.SetLimitedRange(true);
        reference->SetLimitedRange(true);
        const FrameBuffer in = RandomFrame(header, 23);
        const FrameBuffer expected = Corrected(header, *reference, in);
        EXPECT_FALSE(expected == in) << layout << ": the chain should change the frame";
        EXPECT_TRUE(Corrected(header, host, in) == expected) << layout;
        std::vector<PluginHost*> hosts(3, nullptr);
        hosts[0] = &host;
        FrameCorrector bands(header, hosts);
        bands.SetInstanceMaker([&] { return host.PrivateInstance(); });
        FrameBuffer out(in.size());
        ASSERT_TRUE(bands.Correct(in.data(), out.data()));
        EXPECT_TRUE(out == expected) << layout << ", three bands";
    }
}

// A slider moved (or any dialog message) may leave the plug-in with stages the block does not
// count: every field is made again from then on, and the frames stay the same.
TEST(PartialFields, ASliderMovedAfterTheChainStillGivesTheSameFrames) {
    Y4mHeader header = HeaderOf("YUV4MPEG2 W45 H31 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
    header.matrix = Matrix::kBt601;
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    reference->SetFieldTrimming(false);
    host.SetLimitedRange(true);
    reference->SetLimitedRange(true);
    host.SetChain(ToBlock(Chain{{kRgb1, kHsv1, kRgb2}}));
    reference->SetChain(ToBlock(Chain{{kRgb1, kHsv1, kRgb2}}));
    const FrameBuffer in = RandomFrame(header, 29);
    EXPECT_TRUE(Corrected(header, host, in) == Corrected(header, *reference, in));
    host.Tracks()[1] = 25;  // the stage shown, the first
    host.Update();
    reference->Tracks()[1] = 25;
    reference->Update();
    EXPECT_TRUE(Corrected(header, host, in) == Corrected(header, *reference, in));
}

// Real clips through `tonalith apply`'s loop, with the default bands, BT.601 as given and the
// matrix guessed from the size.
TEST(PartialFields, RealClipsComeOutAsWithEveryFieldMade) {
    namespace fs = std::filesystem;
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* path;
        // ffmpeg writes the deeper layouts only with -strict -1 (and an odd width of them with
        // chroma planes of another size than its header implies: the width is kept even)
        const char* filter;
        const char* package;
    } clips[] = {
        {"/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4", "-vf null", "forensics-samples-files"},
        {"/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4",
         "-vf crop=1278:717,format=yuv422p10le -strict -1", "python3-imageio"},
    };
    const fs::path dir = fs::temp_directory_path() / ("tonalith-partial-fields-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int ran = 0;
    for (const auto& clip : clips) {
        if (!fs::exists(clip.path)) {
            std::printf("skipped %s: absent (%s)\n", clip.path, clip.package);
            continue;
        }
        const fs::path source = dir / "clip.y4m";
        const std::string decode = std::string("ffmpeg -v error -y -i ") + clip.path + " -frames:v 4 " + clip.filter +
                                   " -f yuv4mpegpipe " + source.string();
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        for (const std::optional<Matrix> matrix : {std::optional<Matrix>(Matrix::kBt601), std::optional<Matrix>()}) {
            std::string outputs[2];
            for (const bool trimming : {true, false}) {
                PluginHost host(TONALITH_PLUGIN_PATH);
                host.SetFieldTrimming(trimming);
                host.SetChain(ToBlock(Example("teal-orange.json")));
                VideoOptions options;
                options.threads = 0;
                options.matrix = matrix;
                const fs::path out = dir / "out.y4m";
                std::FILE* in = std::fopen(source.c_str(), "rb");
                ASSERT_NE(in, nullptr);
                {
                    OutputFile output(out.string());
                    EXPECT_EQ(ProcessY4m(in, source.string(), output, host, options).frames, 4) << clip.path;
                    output.Commit();
                }
                std::fclose(in);
                std::ifstream bytes(out, std::ios::binary);
                outputs[trimming ? 0 : 1].assign(std::istreambuf_iterator<char>(bytes), {});
            }
            EXPECT_FALSE(outputs[0].empty());
            EXPECT_TRUE(outputs[0] == outputs[1]) << clip.path << (matrix ? ", BT.601" : ", matrix guessed");
        }
        ++ran;
    }
    fs::remove_all(dir);
    if (ran == 0) GTEST_SKIP() << "none of the real clips is installed";
}

}  // namespace
}  // namespace tonalith::cli
