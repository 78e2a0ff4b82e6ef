// Chains that stay in YC correct the stored planes through one table each: the output must be the
// general path's, byte for byte, for every layout and depth the tool reads, and every other chain
// must still take the general path.
#include "cli/video/plane_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/chain/block.h"
#include "cli/chain/stage_option.h"
#include "cli/files/output_file.h"
#include "cli/plugin/plugin_host.h"
#include "cli/tests/video/video_fixture.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {
namespace {

using test::AllZero;
using test::HeaderOf;
using test::RandomFrame;
using test::Unknown;

const Stage kYcStage = ParseStageOption("YCbCr: Y(lower)=24,Y(gamm)=-16,Cb(con+)=-140,Cr(con-)=-130");
const Stage kYcStage2 = ParseStageOption("YCbCr: Y(upper)=-30,Cr(con+)=60");
const Stage kRgbStage = ParseStageOption("RGB: R(off)=10,G(gamm)=8,B(upper)=18");
const Stage kHsvStage = ParseStageOption("HSV: H(offs)=40");

struct ChainCase {
    const char* name;
    Chain chain;
    bool staysInYc;
};

std::vector<ChainCase> ChainCases() {
    return {
        {"one YCbCr stage", Chain{{kYcStage}}, true},
        {"all-zero YCbCr stage", Chain{{AllZero(kYcbcr)}}, true},
        {"two YCbCr stages", Chain{{kYcStage, kYcStage2}}, true},
        {"YCbCr, then all-zero RGB left out", Chain{{kYcStage, AllZero(kRgb)}}, true},
        {"YCbCr, unknown type skipped, YCbCr", Chain{{kYcStage, Unknown(7), kYcStage2}}, true},
        {"all-zero RGB stage", Chain{{AllZero(kRgb)}}, false},
        {"all-zero HSV stage", Chain{{AllZero(kHsv)}}, false},
        {"YCbCr + RGB", Chain{{kYcStage, kRgbStage}}, false},
        {"RGB + YCbCr", Chain{{kRgbStage, kYcStage}}, false},
        {"YCbCr + HSV + YCbCr", Chain{{kYcStage, kHsvStage, kYcStage2}}, false},
        {"YCbCr, all-zero RGB kept by a later stage, YCbCr", Chain{{kYcStage, AllZero(kRgb), kYcStage2}}, false},
    };
}

TEST(PlaneTables, ChainsStayInYcOnlyWhenThePluginWalksNoOtherModel) {
    for (const ChainCase& c : ChainCases()) EXPECT_EQ(ChainStaysInYc(ToBlock(c.chain)), c.staysInYc) << c.name;
    // A block with no track set is one stage, of record 0's type.
    Block empty{};
    EXPECT_FALSE(ChainStaysInYc(empty)) << "record 0 of type 0 is an RGB stage";
    empty[64] = 1;
    EXPECT_TRUE(ChainStaysInYc(empty));
}

// The frame through a corrector of its own, by the tables or by the general path; where the
// corrector says it can, also in place, which must give the same.
FrameBuffer Corrected(const Y4mHeader& header, PluginHost& host, const FrameBuffer& in, bool tables, bool& used) {
    FrameBuffer out(in.size());
    FrameCorrector corrector(header, {&host});
    corrector.UsePlaneTables(tables);
    EXPECT_TRUE(corrector.Correct(in.data(), out.data()));
    used = corrector.CorrectedThroughTables();
    EXPECT_EQ(corrector.CorrectsInPlace(), !header.Subsampled() || used);
    if (corrector.CorrectsInPlace()) {
        FrameBuffer inPlace = in;
        EXPECT_TRUE(corrector.Correct(inPlace.data(), inPlace.data()));
        EXPECT_TRUE(inPlace == out) << "in place";
    }
    return out;
}

TEST(PlaneTables, EveryLayoutAndDepthComesOutAsTheGeneralPathGivesIt) {
    const char* layouts[] = {"C444", "C444p10", "C444p12", "C444p16", "C422", "C422p10", "C422p12", "C422p16",
                             "C420jpeg", "C420mpeg2", "C420paldv", "C420p10", "C420p12", "C420p16"};
    const char* sizes[] = {"W37 H23", "W2 H1", "W1 H3"};
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    for (const ChainCase& c : ChainCases()) {
        host.SetChain(ToBlock(c.chain));
        reference->SetChain(ToBlock(c.chain));
        for (const bool limited : {true, false})
            for (const char* layout : layouts)
                for (const char* size : sizes) {
                    const std::string line = std::string("YUV4MPEG2 ") + size + " F25:1 Ip A1:1 " + layout +
                                             (limited ? " XCOLORRANGE=LIMITED" : " XCOLORRANGE=FULL") + "\n";
                    Y4mHeader header = HeaderOf(line);
                    header.matrix = Matrix::kBt601;
                    host.SetLimitedRange(limited);
                    reference->SetLimitedRange(limited);
                    const FrameBuffer in = RandomFrame(header, 11);
                    bool usedTables = false, usedGeneral = true;
                    const FrameBuffer fast = Corrected(header, host, in, true, usedTables);
                    const FrameBuffer general = Corrected(header, *reference, in, false, usedGeneral);
                    SCOPED_TRACE(std::string(c.name) + ", " + line);
                    EXPECT_EQ(usedTables, c.staysInYc);
                    EXPECT_FALSE(usedGeneral);
                    EXPECT_TRUE(fast == general);
                }
    }
}

// The plug-in sees the host's BT.601 YC: a stream in another matrix is changed on the way, which
// mixes the planes, so its frames take the general path whatever the chain.
TEST(PlaneTables, AStreamInAnotherMatrixTakesTheGeneralPath) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    host.SetChain(ToBlock(Chain{{kYcStage}}));
    reference->SetChain(ToBlock(Chain{{kYcStage}}));
    for (const Matrix matrix : {Matrix::kBt709, Matrix::kBt2020}) {
        Y4mHeader header = HeaderOf("YUV4MPEG2 W40 H20 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
        header.matrix = matrix;
        host.SetLimitedRange(true);
        reference->SetLimitedRange(true);
        const FrameBuffer in = RandomFrame(header, 5);
        bool usedTables = true, usedGeneral = true;
        const FrameBuffer fast = Corrected(header, host, in, true, usedTables);
        const FrameBuffer general = Corrected(header, *reference, in, false, usedGeneral);
        EXPECT_FALSE(usedTables) << MatrixName(matrix);
        EXPECT_TRUE(fast == general) << MatrixName(matrix);
    }
}

// One corrector over a stream whose chain changes between frames: each frame is corrected with
// the chain it was given, the tables read again at every change, in and out of the general path.
TEST(PlaneTables, AChainChangedMidStreamIsReadAgain) {
    const Y4mHeader header = HeaderOf("YUV4MPEG2 W33 H17 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n");
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    host.SetLimitedRange(true);
    reference->SetLimitedRange(true);
    FrameCorrector corrector(header, {&host});
    corrector.UsePlaneTables(true);
    FrameCorrector general(header, {reference.get()});
    const struct {
        Chain chain;
        bool tables;
    } steps[] = {{Chain{{kYcStage}}, true},  {Chain{{kYcStage2}}, true},       {Chain{{kRgbStage, kYcStage}}, false},
                 {Chain{{kYcStage}}, true},  {Chain{{AllZero(kYcbcr)}}, true}, {Chain{{kYcStage, kHsvStage}}, false}};
    unsigned seed = 1;
    FrameBuffer previous;
    for (const auto& step : steps) {
        host.SetChain(ToBlock(step.chain));
        reference->SetChain(ToBlock(step.chain));
        for (int frame = 0; frame < 2; ++frame) {
            const FrameBuffer in = RandomFrame(header, seed++);
            FrameBuffer fast(in.size()), slow(in.size());
            ASSERT_TRUE(corrector.Correct(in.data(), fast.data()));
            ASSERT_TRUE(general.Correct(in.data(), slow.data()));
            EXPECT_EQ(corrector.CorrectedThroughTables(), step.tables) << "step " << seed;
            EXPECT_TRUE(fast == slow) << "step " << seed;
        }
    }
}

// CorrectsInPlace decides the next frame's course and Correct takes it: a chain changed between
// the two (out of YC, or from one YC chain to another) does not turn a frame told it may be
// corrected in place into one that cannot be, and the frame gets the chain that was asked about.
TEST(PlaneTables, TheFrameTakesTheCourseCorrectsInPlaceFound) {
    const Y4mHeader header = HeaderOf("YUV4MPEG2 W30 H18 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n");
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    host.SetLimitedRange(true);
    reference->SetLimitedRange(true);
    FrameCorrector corrector(header, {&host});
    corrector.UsePlaneTables(true);
    const Chain asked{{kYcStage}};
    reference->SetChain(ToBlock(asked));
    for (const Chain& changed : {Chain{{kRgbStage}}, Chain{{kYcStage2}}}) {
        host.SetChain(ToBlock(asked));
        const FrameBuffer in = RandomFrame(header, 9);
        bool used = true;
        const FrameBuffer expected = Corrected(header, *reference, in, false, used);
        ASSERT_TRUE(corrector.CorrectsInPlace());
        host.SetChain(ToBlock(changed));
        FrameBuffer frame = in;
        ASSERT_NO_THROW(EXPECT_TRUE(corrector.Correct(frame.data(), frame.data())));
        EXPECT_TRUE(corrector.CorrectedThroughTables());
        EXPECT_TRUE(frame == expected);
        // The frame after it looks at the chain again.
        FrameBuffer next(in.size());
        ASSERT_TRUE(corrector.Correct(in.data(), next.data()));
        EXPECT_FALSE(next == expected);
    }
}

// Bands over the planes on several threads: the same frame as one band on the general path, and no
// private instance loaded for the other bands.
TEST(PlaneTables, BandsOnSeveralThreadsMatchOneBand) {
    const Y4mHeader header = HeaderOf("YUV4MPEG2 W61 H45 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
    PluginHost host(TONALITH_PLUGIN_PATH);
    const std::unique_ptr<PluginHost> reference = host.PrivateInstance();
    host.SetChain(ToBlock(Chain{{kYcStage, kYcStage2}}));
    reference->SetChain(ToBlock(Chain{{kYcStage, kYcStage2}}));
    host.SetLimitedRange(true);
    reference->SetLimitedRange(true);
    const FrameBuffer in = RandomFrame(header, 3);
    bool used = true;
    const FrameBuffer one = Corrected(header, *reference, in, false, used);
    std::vector<PluginHost*> hosts(4, nullptr);
    hosts[0] = &host;
    FrameCorrector corrector(header, hosts);
    int made = 0;
    corrector.SetInstanceMaker([&] {
        ++made;
        return host.PrivateInstance();
    });
    corrector.UsePlaneTables(true);
    for (int frame = 0; frame < 3; ++frame) {
        FrameBuffer many(in.size());
        ASSERT_TRUE(corrector.Correct(in.data(), many.data()));
        EXPECT_TRUE(corrector.CorrectedThroughTables());
        EXPECT_TRUE(one == many) << "frame " << frame;
    }
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(one == in) << "the chain should change the frame";
}

// What the tables hold: the all-zero YCbCr stage gives every 8-, 10- and 12-bit code back (so
// its planes are copied), as the plug-in's own answers say; a stage that bends the tones does not.
TEST(PlaneTables, TheAllZeroStageProbesAsTheIdentity) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    for (const int depth : {8, 10, 12}) {
        host.SetChain(ToBlock(Chain{{AllZero(kYcbcr)}}));
        const std::optional<PlaneTables> zero = ProbePlaneTables(host, depth);
        ASSERT_TRUE(zero.has_value());
        for (int plane = 0; plane < 3; ++plane) EXPECT_TRUE(zero->identity[plane]) << depth << " bits, plane " << plane;
        host.SetChain(ToBlock(Chain{{kYcStage}}));
        const std::optional<PlaneTables> bent = ProbePlaneTables(host, depth);
        ASSERT_TRUE(bent.has_value());
        EXPECT_FALSE(bent->identity[0] || bent->identity[1] || bent->identity[2]) << depth << " bits";
    }
}

// Every code a sample can hold through ApplyPlaneTable, from any alignment and in place, gives its
// table's entry: the vector loops (whole groups) and the scalar one (the rest) agree, up to the
// highest code, whose look-up reads the entry past it.
TEST(PlaneTables, EveryCodeGivesItsTableEntry) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    host.SetChain(ToBlock(Chain{{kYcStage, kYcStage2}}));
    for (const int depth : {8, 10, 12, 16}) {
        const std::optional<PlaneTables> tables = ProbePlaneTables(host, depth);
        ASSERT_TRUE(tables.has_value());
        const size_t codes = depth == 8 ? 256 : 65536;
        for (int plane = 0; plane < 3; ++plane)
            for (const size_t skip : {size_t{0}, size_t{1}, size_t{7}}) {
                SCOPED_TRACE(std::to_string(depth) + " bits, plane " + std::to_string(plane) + ", from " +
                             std::to_string(skip));
                // Each code twice, in order and then backwards, the last sample the highest code.
                const size_t count = 2 * codes - skip;
                std::vector<uint16_t> in(count), out(count, 0xABCD), expected(count);
                for (size_t i = 0; i < count; ++i) {
                    const size_t k = i + skip;
                    in[i] = static_cast<uint16_t>(k < codes ? codes - 1 - k : k - codes);
                    expected[i] = depth == 8 ? tables->bytes[plane][in[i]] : tables->words[plane][in[i]];
                }
                if (depth == 8) {
                    std::vector<uint8_t> in8(in.begin(), in.end()), out8(count, 0xAB), same = in8;
                    ApplyPlaneTable(*tables, plane, in8.data(), out8.data(), count);
                    ApplyPlaneTable(*tables, plane, same.data(), same.data(), count);
                    EXPECT_TRUE(std::equal(out8.begin(), out8.end(), expected.begin()));
                    EXPECT_TRUE(same == out8) << "in place";
                } else {
                    std::vector<uint16_t> same = in;
                    ApplyPlaneTable(*tables, plane, in.data(), out.data(), count);
                    ApplyPlaneTable(*tables, plane, same.data(), same.data(), count);
                    EXPECT_TRUE(out == expected);
                    EXPECT_TRUE(same == out) << "in place";
                }
            }
    }
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole command's video path on clips from cameras and phones, decoded by ffmpeg: the stream
// through ProcessY4m with the plane tables and without them, byte for byte, read as BT.601 (the
// tables' case) and as the clip says (BT.709 for the phone: the general path either way), at the
// default bands.
TEST(PlaneTables, RealClipsComeOutAsTheGeneralPathGivesThem) {
    namespace fs = std::filesystem;
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* path;
        const char* filter;  // odd sizes cut from the clip, or its own frames
        const char* package;
    } clips[] = {
        {"/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4", "null", "forensics-samples-files"},
        {"/usr/lib/python3/dist-packages/imageio/resources/images/realshort.mp4", "crop=317:239:1:0", "python3-imageio"},
        {"/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4", "crop=1279:719", "python3-imageio"},
    };
    const fs::path dir = fs::temp_directory_path() / ("tonalith-plane-tables-" + std::to_string(getpid()));
    fs::create_directories(dir);
    int ran = 0;
    for (const auto& clip : clips) {
        if (!fs::exists(clip.path)) {
            std::printf("skipped %s: absent (%s)\n", clip.path, clip.package);
            continue;
        }
        const fs::path source = dir / "clip.y4m";
        const std::string decode = std::string("ffmpeg -v error -y -i ") + clip.path + " -frames:v 6 -vf " + clip.filter +
                                   " -f yuv4mpegpipe " + source.string();
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        std::FILE* headerIn = std::fopen(source.c_str(), "rb");
        ASSERT_NE(headerIn, nullptr);
        const Y4mHeader size = ReadY4mHeader(headerIn, source.string());
        std::fclose(headerIn);
        for (const Chain& chain : {Chain{{kYcStage}}, Chain{{AllZero(kYcbcr)}}, Chain{{kYcStage, kRgbStage}}})
            for (const std::optional<Matrix> matrix : {std::optional<Matrix>(Matrix::kBt601), std::optional<Matrix>()}) {
                std::string outputs[2];
                for (const bool tables : {true, false}) {
                    PluginHost host(TONALITH_PLUGIN_PATH);
                    host.SetChain(ToBlock(chain));
                    VideoOptions options;
                    options.threads = 0;
                    options.matrix = matrix;
                    options.planeTables = tables;
                    const fs::path out = dir / "out.y4m";
                    std::FILE* in = std::fopen(source.c_str(), "rb");
                    ASSERT_NE(in, nullptr);
                    {
                        OutputFile output(out.string());
                        const Y4mResult result = ProcessY4m(in, source.string(), output, host, options);
                        EXPECT_EQ(result.frames, 6);
                        // Without a matrix given, a small frame is guessed BT.601, an HD one BT.709.
                        const bool bt601 = matrix.value_or(GuessMatrix(size.width, size.height)) == Matrix::kBt601;
                        const bool expected = tables && bt601 && chain.stages.size() == 1;
                        EXPECT_EQ(result.tableFrames, expected ? 6 : 0) << clip.path;
                        output.Commit();
                    }
                    std::fclose(in);
                    outputs[tables ? 0 : 1] = ReadAll(out);
                }
                EXPECT_TRUE(outputs[0] == outputs[1]) << clip.path << (matrix ? ", read as BT.601" : ", its own matrix");
                EXPECT_FALSE(outputs[0].empty());
            }
        ++ran;
    }
    fs::remove_all(dir);
    if (ran == 0) GTEST_SKIP() << "none of the real clips is installed";
}

}  // namespace
}  // namespace tonalith::cli
