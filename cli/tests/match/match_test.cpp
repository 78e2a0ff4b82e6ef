#include "cli/match/match.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/stage_option.h"
#include "cli/demo/test_picture.h"
#include "cli/failure.h"
#include "cli/files/output_file.h"
#include "cli/lut/lut_export.h"
#include "cli/match/chain_evaluator.h"
#include "cli/match/chain_fitter.h"
#include "cli/match/shot_target.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"
#include "cli/plugin/host_conversions.h"
#include "cli/plugin/plugin_host.h"

namespace tonalith::cli {
namespace {

namespace fs = std::filesystem;

Chain StagesOf(std::initializer_list<const char*> stages) {
    Chain chain;
    for (const char* s : stages) chain.stages.push_back(ParseStageOption(s));
    return chain;
}

class MatchTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tonalith-match-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    void Write(const std::string& name, const Image& image) const {
        OutputFile out(Path(name));
        WritePng(out.get(), image, out.name());
        out.Commit();
    }
    void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

    // The picture through the chain, as `apply` corrects it.
    static Image Graded(const Image& picture, const Chain& chain) {
        PluginHost host(TONALITH_PLUGIN_PATH);
        host.SetChain(ToBlock(chain));
        Image graded = picture;
        ApplyToImage(host, graded);
        return graded;
    }

    MatchOptions Options() const {
        MatchOptions options;
        options.plugin = TONALITH_PLUGIN_PATH;
        options.seconds = 60;  // a bound that is never reached: the fit ends on its own
        return options;
    }

    // `match` on these files (a shot when `shot`) fails naming the problem and writes nothing.
    void ExpectRefused(const std::vector<std::string>& pictures, const std::string& lut, bool shot,
                       const std::string& expected) const {
        MatchOptions options = Options();
        options.shot = shot;
        for (const std::string& p : pictures) options.pictures.push_back(Path(p));
        if (!lut.empty()) options.lut = Path(lut);
        options.output = Path("out.json");
        try {
            RunMatch(options);
            ADD_FAILURE() << "accepted: " << expected;
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(options.output)) << expected;
    }

    fs::path folder_;
};

// A look made by a chain comes back from its own pair: the fitted chain, written and applied as
// `apply` applies it, reproduces the graded picture within a hair, gives exactly the error the
// fit reported, and does not depend on how many threads fitted it.
TEST_F(MatchTest, PairRecoversTheChainThatMadeIt) {
    const Image before = MakeTestPicture(240, 160);
    Write("before.png", before);
    Write("after.png", Graded(before, StagesOf({"RGB: R(off)=20, R(gamm)=40, B(upper)=-30"})));
    MatchOptions options = Options();
    options.pictures = {Path("before.png"), Path("after.png")};
    options.output = Path("fit.json");
    options.stages = 1;
    options.threads = 2;
    const MatchReport report = RunMatch(options);
    EXPECT_LT(report.picture.mean, 0.1);
    EXPECT_LT(report.picture.p95, 0.5);
    EXPECT_FALSE(report.outOfTime);

    const Chain written = LoadChainFile(options.output).chain;
    EXPECT_EQ(ToBlock(written), ToBlock(report.chain));
    LabConverter lab;
    const DifferenceStats applied = PictureDifference(lab, Graded(ReadImage(Path("before.png")), written), ReadImage(Path("after.png")));
    EXPECT_EQ(applied.mean, report.picture.mean);
    EXPECT_EQ(applied.p95, report.picture.p95);
    EXPECT_EQ(applied.maximum, report.picture.maximum);
    EXPECT_EQ(applied.count, size_t{240 * 160});

    options.threads = 1;
    options.output = Path("fit-one-thread.json");
    EXPECT_EQ(ToBlock(RunMatch(options).chain), ToBlock(report.chain)) << "the fit depends on the thread count";
}

// Our own export comes back: a chain sampled into a .cube, and a 1D curve, fitted from the file.
TEST_F(MatchTest, LutRoundTripComesBackClose) {
    {
        PluginHost host(TONALITH_PLUGIN_PATH);
        host.SetChain(ToBlock(StagesOf({"YCbCr: Y(0con)=30, Cb(con+)=20"})));
        Write("look.cube", CubeText(SampleLattice(host, 17), "look"));
    }
    MatchOptions options = Options();
    options.lut = Path("look.cube");
    options.output = Path("look.bin");
    options.stages = 1;
    const MatchReport report = RunMatch(options);
    EXPECT_EQ(report.lattice.count, size_t{17 * 17 * 17});
    EXPECT_LT(report.lattice.mean, 0.5);
    EXPECT_LT(report.natural.mean, 0.5);
    EXPECT_EQ(fs::file_size(options.output), kBlockSize);

    // Brighter mid-tones, warmer: one curve per channel, as a 1D table over a domain of 0..1.
    std::string curve = "LUT_1D_SIZE 9\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (int i = 0; i <= 8; ++i) {
        const double x = i / 8.0;
        curve += std::to_string(std::pow(x, 0.75)) + " " + std::to_string(std::pow(x, 0.85)) + " " + std::to_string(x) + "\n";
    }
    Write("curve.cube", curve);
    options.lut = Path("curve.cube");
    options.output = Path("curve.json");
    options.models = "rgb";  // curves per channel are an RGB stage's job
    const MatchReport curved = RunMatch(options);
    EXPECT_LT(curved.natural.mean, 0.5);
    EXPECT_LT(curved.lattice.mean, 0.5);
}

// A sweep of colours, every 8-bit colour of a cube of `levels` a side, with the targets `look`
// makes of them through the plug-in, split into colours to fit and colours held out.
std::pair<ColourSet, ColourSet> SweepThrough(ChainEvaluator& evaluator, const Chain& look, int levels, uint64_t seed) {
    ColourSet sweep;
    for (int b = 0; b < levels; ++b)
        for (int g = 0; g < levels; ++g)
            for (int r = 0; r < levels; ++r) {
                const auto level = [&](int k) { return static_cast<uint8_t>((k * 255 + (levels - 1) / 2) / (levels - 1)); };
                const uint8_t in[3] = {level(r), level(g), level(b)};
                const double none[3] = {0, 0, 0};
                sweep.Add(in, none);
            }
    sweep.Prepare(evaluator.Lab());
    const std::vector<uint8_t> out = evaluator.Outputs(look, sweep);
    for (size_t i = 0; i < out.size(); ++i) sweep.target[i] = out[i] / 255.0;
    auto [fit, held] = HoldOut(sweep, seed);
    fit.Prepare(evaluator.Lab());
    held.Prepare(evaluator.Lab());
    return {fit, held};
}

// A chain run in pieces cut into and out of its YCbCr and HSV stages (so that a stage's tables
// are not rebuilt while other stages move) gives exactly what the whole chain gives, wherever the
// cuts are, whichever piece changed last, and when a chain comes back after another (its pieces
// then found on the instances that still hold them).
TEST(ChainEvaluatorTest, PiecesGiveWhatTheWholeChainGives) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    ChainEvaluator evaluator(host, 2);
    const Image chart = MakeTestPicture(96, 64);
    ColourSet colours;
    for (size_t i = 0; i < chart.samples.size(); i += 3) {
        const uint8_t in[3] = {uint8_t(chart.samples[i]), uint8_t(chart.samples[i + 1]), uint8_t(chart.samples[i + 2])};
        const double none[3] = {0, 0, 0};
        colours.Add(in, none);
    }
    colours.Prepare(evaluator.Lab());
    ColourSet firstColours;
    for (size_t i = 0; i < 700; ++i) firstColours.Add(&colours.input[i * 3], &colours.target[i * 3]);
    firstColours.Prepare(evaluator.Lab());
    const std::vector<std::vector<const char*>> chains = {
        {"HSV: S(gamm)=40, V(con)=20", "YCbCr: Cr(off)=12", "RGB: B(gamm)=30"},
        {"RGB: R(off)=20, G(gamm)=-30", "HSV: H(offs)=20, S(offs)=10", "RGB: B(upper)=-30"},
        {"RGB: R(off)=20", "HSV: S(gamm)=40", "HSV: V(gamm)=-20", "CMYK: C(off)=20", "HSV: S(upper)=30"},
        {"YCbCr: Y(0con)=30", "HSV: S(gamm)=-40", "YCbCr: Cb(off)=-5", "RGB: R(gamm)=15"},
        {"HSV: S(gamm)=40, V(con)=20", "YCbCr: Cr(off)=-12", "RGB: B(gamm)=-30"},  // the last pieces changed
        {"RGB: R(off)=20", "CMYK: M(gamm)=25", "YCbCr: Y(0con)=30", "RGB: G(upper)=-20", "YCbCr: Cb(off)=-5"},
        {"RGB: R(off)=20", "CMYK: M(gamm)=25", "YCbCr: Y(0con)=20", "RGB: G(upper)=-20", "YCbCr: Cb(off)=-5"},
        {"HSV: S(gamm)=40, V(con)=20", "YCbCr: Cr(off)=12", "RGB: B(gamm)=30"},  // back to the first
    };
    for (const auto& stages : chains) {
        Chain chain;
        for (const char* s : stages) chain.stages.push_back(ParseStageOption(s));
        const std::unique_ptr<PluginHost> whole = host.PrivateInstance();
        whole->SetChain(ToBlock(chain));
        std::vector<YcPixel> yc = colours.inputYc;
        ASSERT_TRUE(whole->Process(yc.data(), static_cast<int32_t>(yc.size()), 1, static_cast<int32_t>(yc.size())));
        std::vector<uint8_t> bgr(yc.size() * 3);
        HostYcToRgb(bgr.data(), yc.data(), static_cast<int32_t>(yc.size()));
        // A few colours first (one instance builds a changed HSV piece and corrects them all),
        // then all of them (the other instances catch up).
        const std::vector<uint8_t> few = evaluator.Outputs(chain, firstColours);
        const std::vector<uint8_t> pieces = evaluator.Outputs(chain, colours);
        size_t differ = 0;
        for (size_t i = 0; i < yc.size(); ++i)
            for (int c = 0; c < 3; ++c) differ += pieces[i * 3 + c] != bgr[i * 3 + 2 - c];
        for (size_t i = 0; i < firstColours.size(); ++i)
            for (int c = 0; c < 3; ++c) differ += few[i * 3 + c] != bgr[i * 3 + 2 - c];
        EXPECT_EQ(differ, size_t{0}) << stages.front() << " ...: " << ChainEvaluator::Pieces(chain).size() << " pieces";
    }
}

// A look made by two stages of different models comes back from a sweep of colours as two
// stages of those models in that order, close to the look on the colours held out of the fit:
// the structure is searched as a whole, not built stage by stage with the first stage fitted as
// if it were alone. The same seed gives the same chain. (The two models overlap, Cb's scale and
// the blue curve, Y's contrast and the three curves, so the tracks themselves may differ from
// the ones that made the look.)
TEST(ChainFitterTest, TwoStageLookComesBackFromASweep) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    ChainEvaluator evaluator(host, 2);
    const Chain look = StagesOf({"YCbCr: Y(0con)=30, Cb(con+)=20", "RGB: G(gamm)=-25"});
    const auto [fit, held] = SweepThrough(evaluator, look, 12, 1);
    FitOptions options;
    options.models = {kRgb, kYcbcr};
    options.maxStages = 2;
    options.seconds = 600;  // a bound that is never reached: the fit ends on its own
    const FitResult result = FitChain(evaluator, fit, held, options);
    ASSERT_FALSE(result.outOfTime);
    ASSERT_EQ(result.chain.stages.size(), size_t{2});
    EXPECT_EQ(result.chain.stages[0].model, kYcbcr);
    EXPECT_EQ(result.chain.stages[1].model, kRgb);
    EXPECT_LT(result.heldOutError, 0.3);
    // Both stages carry part of the look: neither is left near its defaults.
    for (const Stage& stage : result.chain.stages) {
        int32_t moved = 0;
        for (int32_t value : stage.tracks) moved += std::abs(value);
        EXPECT_GT(moved, 16) << ModelName(stage.model) << " stage left at its defaults";
    }
    const FitResult again = FitChain(evaluator, fit, held, options);
    EXPECT_EQ(ToBlock(again.chain), ToBlock(result.chain)) << "the same seed gave another chain";
}

// A hue-selective look, an HSV stage whose hue window takes most of the saturation out of the
// reds and leaves every other hue alone, comes back from a sweep of colours as an HSV stage with
// its window on the reds, and carries to the demo chart's colours (which the fit never saw): a
// search from the HSV defaults never moves the window, which changes nothing until its centre,
// width and strength are all near the look's.
TEST(ChainFitterTest, HueWindowLookComesBackFromASweep) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    ChainEvaluator evaluator(host, 2);
    const Chain look = StagesOf({"HSV: S(con2)=-160, 9=110, H(width)=25, H(slope)=20"});
    const auto [fit, held] = SweepThrough(evaluator, look, 12, 1);
    FitOptions options;
    options.models = {kRgb, kYcbcr, kHsv};
    options.maxStages = 1;
    options.seconds = 600;  // a bound that is never reached: the fit ends on its own
    const FitResult result = FitChain(evaluator, fit, held, options);
    ASSERT_FALSE(result.outOfTime);
    ASSERT_EQ(result.chain.stages.size(), size_t{1});
    const Stage& stage = result.chain.stages[0];
    ASSERT_EQ(stage.model, kHsv);
    EXPECT_LT(stage.tracks[8], -64) << "the window does not take saturation out";
    EXPECT_NEAR(stage.tracks[9], 110, 20) << "the window is not on the reds";
    EXPECT_LT(result.heldOutError, 0.5);

    ColourSet chart;
    const Image picture = MakeTestPicture(96, 64);
    for (size_t i = 0; i < picture.samples.size(); i += 3) {
        const uint8_t in[3] = {uint8_t(picture.samples[i]), uint8_t(picture.samples[i + 1]), uint8_t(picture.samples[i + 2])};
        const double none[3] = {0, 0, 0};
        chart.Add(in, none);
    }
    chart.Prepare(evaluator.Lab());
    const std::vector<uint8_t> truth = evaluator.Outputs(look, chart);
    for (size_t i = 0; i < truth.size(); ++i) chart.target[i] = truth[i] / 255.0;
    chart.Prepare(evaluator.Lab());
    const std::vector<double> differences = evaluator.Differences(result.chain, chart);
    double sum = 0, worst = 0;
    for (double d : differences) sum += d, worst = std::max(worst, d);
    EXPECT_LT(sum / static_cast<double>(differences.size()), 0.5);
    EXPECT_LT(worst, 4.0);
}

// A look of an HSV stage's saturation curve comes back from a sweep of colours as one HSV stage
// close to it: the stage starts from the model's own saturation curve fitted to how the colours'
// chroma maps. (From the defaults, or from the colours' mean ratio of saturation, a polish one
// track at a time stops where a stretch of the upper end stands in for the gamma.)
TEST(ChainFitterTest, SaturationCurveLookComesBackFromASweep) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    ChainEvaluator evaluator(host, 2);
    const Chain look = StagesOf({"HSV: S(gamm)=40, V(con)=10"});
    const auto [fit, held] = SweepThrough(evaluator, look, 12, 1);
    FitOptions options;
    options.models = {kHsv};
    options.maxStages = 1;
    options.seconds = 600;  // a bound that is never reached: the fit ends on its own
    const FitResult result = FitChain(evaluator, fit, held, options);
    ASSERT_FALSE(result.outOfTime);
    ASSERT_EQ(result.chain.stages.size(), size_t{1});
    EXPECT_EQ(result.chain.stages[0].model, kHsv);
    EXPECT_LT(result.fitError, 0.1);
    EXPECT_LT(result.heldOutError, 0.1);
}

// Bad input is refused naming the file and the problem, and nothing is written.
TEST_F(MatchTest, BadInputIsRefusedWithNothingWritten) {
    const Image before = MakeTestPicture(120, 80);
    Write("before.png", before);
    Write("small.png", MakeTestPicture(100, 80));
    Image noise = before;
    uint32_t state = 12345;
    for (uint16_t& v : noise.samples) v = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 24);
    Write("other.png", noise);
    Write("bad.cube", "LUT_3D_SIZE 2\n0 0 0\n1 nan 0\n");
    Write("short.cube", "LUT_1D_SIZE 4\n0 0 0\n1 1 1\n");
    const struct {
        std::vector<std::string> pictures;
        std::string lut, expected;
    } cases[] = {
        {{"before.png", "small.png"}, "", "small.png: 100x80 where " + Path("before.png") + " is 120x80: not a pixel-aligned pair"},
        {{"before.png", "other.png"}, "", "other.png: its edges do not line up"},
        {{}, "bad.cube", "bad.cube: line 3: \"nan\" is not a finite number"},
        {{}, "short.cube", "short.cube: 2 rows where LUT_1D_SIZE 4 needs 4"},
    };
    for (const auto& c : cases) ExpectRefused(c.pictures, c.lut, false, c.expected);
}

// A picture a quarter the size each way, each pixel the mean of a 4x4 block (keeps the test fast).
Image Quarter(const Image& picture) {
    Image small;
    small.width = picture.width / 4, small.height = picture.height / 4, small.channels = 3, small.bitDepth = picture.bitDepth;
    small.samples.resize(static_cast<size_t>(small.width) * small.height * 3);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx) sum += picture.At(4 * x + dx, 4 * y + dy, picture.channels <= 2 ? 0 : c);
                small.At(x, y, c) = static_cast<uint16_t>((sum + 8) / 16);
            }
    return small;
}

// A part of a picture: the columns from `left` for `width` columns, every row.
Image Columns(const Image& picture, int left, int width) {
    Image part = picture;
    part.width = width;
    part.samples.resize(static_cast<size_t>(width) * picture.height * picture.channels);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < picture.channels; ++c) part.At(x, y, c) = picture.At(left + x, y, c);
    return part;
}

// Shot matching as a user runs it: SHOT and REFERENCE written as files, `match --shot` on them,
// and what the written chain does to the shot.
class ShotMatchTest : public MatchTest {
protected:
    static constexpr const char* kData = "/usr/lib/python3/dist-packages/skimage/data/";

    // skimage's photo at a quarter size, or nothing (the caller skips) when it is not installed.
    static std::optional<Image> Photo(const std::string& name) {
        if (!fs::exists(kData + name)) return std::nullopt;
        return Quarter(ReadImage(kData + name));
    }

    // `shot` through the chain `match --shot` writes for it against `reference`, and the report.
    std::pair<Image, MatchReport> Matched(const Image& shot, const Image& reference, int stages) const {
        Write("shot.png", shot);
        Write("reference.png", reference);
        MatchOptions options = Options();
        options.shot = true;
        options.pictures = {Path("shot.png"), Path("reference.png")};
        options.output = Path("shot.json");
        options.stages = stages;
        const MatchReport report = RunMatch(options);
        return {Graded(shot, LoadChainFile(options.output).chain), report};
    }
};

// A shot matched to another picture graded with a look, against the shot graded with that look
// (the truth). The left and right parts of one photo are the same scene, as two takes or a wide
// and a close-up are: there the match comes closer to the truth than the shot left alone by a
// clear margin, for looks that warm, cool, add contrast or take saturation away. Between photos
// of different content what the pictures disagree on is mostly content, so the match may stay
// near the shot, but never moves further from the truth than leaving it.
TEST_F(ShotMatchTest, MovesTowardTheReferenceLook) {
    const auto coffee = Photo("coffee.png"), chelsea = Photo("chelsea.png");
    if (!coffee || !chelsea) GTEST_SKIP() << "python3-skimage's coffee.png and chelsea.png are not installed";
    const auto left = [](const Image& p) { return Columns(p, 0, p.width * 11 / 20); };
    const auto right = [](const Image& p) { return Columns(p, p.width * 9 / 20, p.width * 11 / 20); };
    const struct {
        const char* what;
        Image shot, other;
        const char* look;
        double atMost;  // of the shot's distance from the truth left alone
    } cases[] = {
        {"coffee, left to right", left(*coffee), right(*coffee), "RGB: R(off)=25, B(off)=-30", 0.8},
        {"coffee, right to left", right(*coffee), left(*coffee), "RGB: R(off)=-20, B(off)=30", 0.8},
        {"chelsea, left to right", left(*chelsea), right(*chelsea), "YCbCr: Y(0con)=25, Cb(con+)=-25, Cr(con+)=-25", 0.8},
        {"chelsea, right to left", right(*chelsea), left(*chelsea), "RGB: R(gamm)=25, G(gamm)=15", 0.8},
        {"coffee to chelsea, warmer", *coffee, *chelsea, "RGB: R(off)=25, B(off)=-30", 1.02},
        {"coffee to chelsea, cooler", *coffee, *chelsea, "RGB: R(off)=-20, B(off)=30", 1.02},
    };
    LabConverter lab;
    for (const auto& c : cases) {
        const Chain look = StagesOf({c.look});
        const Image truth = Graded(c.shot, look);
        const auto [matched, report] = Matched(c.shot, Graded(c.other, look), 2);
        const double alone = PictureDifference(lab, c.shot, truth).mean;
        const double reached = PictureDifference(lab, matched, truth).mean;
        EXPECT_LT(reached, c.atMost * alone) << c.what << ", " << c.look << ": untouched " << alone << ", matched " << reached;
        EXPECT_LE(report.picture.mean, report.untouched.mean) << c.what << ": the chain does not move toward its own target";
    }
}

// With no look between them the shot stays near itself: matched to itself it is left as it is,
// and matched to a photo of other content, what their statistics disagree on is content.
TEST_F(ShotMatchTest, WithoutALookStaysNearlyAlone) {
    const auto chelsea = Photo("chelsea.png"), astronaut = Photo("astronaut.png"), coffee = Photo("coffee.png");
    if (!chelsea || !astronaut || !coffee)
        GTEST_SKIP() << "python3-skimage's coffee.png, chelsea.png and astronaut.png are not installed";
    const struct {
        const char* what;
        const Image &shot, &reference;
        double atMost;  // CIEDE2000 mean from the shot
    } cases[] = {
        {"coffee to itself", *coffee, *coffee, 0.5},
        {"chelsea to astronaut", *chelsea, *astronaut, 4.0},
        {"astronaut to chelsea", *astronaut, *chelsea, 4.0},
    };
    LabConverter lab;
    for (const auto& c : cases) {
        const auto [matched, report] = Matched(c.shot, c.reference, 1);
        EXPECT_LT(report.untouched.mean, c.atMost) << c.what << ": the target moved that far";
        EXPECT_LT(PictureDifference(lab, matched, c.shot).mean, c.atMost) << c.what << ": the chain moved the shot that far";
    }
}

// A cast carried by a reference of other content is carried over in part: the reference's white
// point departs from natural pictures' in the same direction in every half, where a picture's
// content rarely puts its whites. Warm and cool looks that lower a channel's white end (as a
// change of colour temperature does) on a reference unrelated to the shot: the match comes clearly
// closer to the shot graded with that look than leaving the shot alone.
TEST_F(ShotMatchTest, CastOfAnUnrelatedReferenceIsCarriedOver) {
    const auto astronaut = Photo("astronaut.png"), chelsea = Photo("chelsea.png"), rocket = Photo("rocket.jpg"),
               coffee = Photo("coffee.png");
    if (!astronaut || !chelsea || !rocket || !coffee)
        GTEST_SKIP() << "python3-skimage's astronaut.png, chelsea.png, rocket.jpg and coffee.png are not installed";
    const char* warm = "RGB: G(upper)=-40, B(upper)=-110";
    const char* cool = "RGB: R(upper)=-100, G(upper)=-35";
    const struct {
        const char* what;
        const Image &shot, &other;
        const char* look;
    } cases[] = {
        {"astronaut to chelsea, warmer", *astronaut, *chelsea, warm},
        {"astronaut to rocket, warmer", *astronaut, *rocket, warm},
        {"coffee to rocket, warmer", *coffee, *rocket, warm},
        {"chelsea to astronaut, cooler", *chelsea, *astronaut, cool},
    };
    LabConverter lab;
    for (const auto& c : cases) {
        const Chain look = StagesOf({c.look});
        const Image truth = Graded(c.shot, look);
        const auto [matched, report] = Matched(c.shot, Graded(c.other, look), 1);
        const double alone = PictureDifference(lab, c.shot, truth).mean;
        const double reached = PictureDifference(lab, matched, truth).mean;
        EXPECT_LT(reached, 0.75 * alone) << c.what << ": untouched " << alone << ", matched " << reached;
    }
}

// A reference of other content carrying no look leaves the shot's colours nearly as they are,
// whatever the reference's own whites are: a neutral suit, a warm cat, a flame lighting part of
// the picture: the target stays within a mean CIEDE2000 of 1.5 of the shot (a flame's white read
// as a cast would move it twice that far). (The target itself, over the pairs of these photos
// but coffee with chelsea or astronaut, whose statistics pass for partly the same scene.)
TEST_F(ShotMatchTest, UngradedUnrelatedReferenceLeavesTheShotAlone) {
    const auto astronaut = Photo("astronaut.png"), chelsea = Photo("chelsea.png"), rocket = Photo("rocket.jpg"),
               coffee = Photo("coffee.png");
    if (!astronaut || !chelsea || !rocket || !coffee)
        GTEST_SKIP() << "python3-skimage's astronaut.png, chelsea.png, rocket.jpg and coffee.png are not installed";
    const struct {
        const char* what;
        const Image &shot, &reference;
    } cases[] = {
        {"astronaut to chelsea", *astronaut, *chelsea}, {"astronaut to rocket", *astronaut, *rocket},
        {"chelsea to astronaut", *chelsea, *astronaut}, {"chelsea to rocket", *chelsea, *rocket},
        {"coffee to rocket", *coffee, *rocket},         {"rocket to astronaut", *rocket, *astronaut},
        {"rocket to chelsea", *rocket, *chelsea},       {"rocket to coffee", *rocket, *coffee},
    };
    LabConverter lab;
    for (const auto& c : cases) {
        const ShotTarget target(c.shot, c.reference, "reference.png");
        EXPECT_LT(PictureDifference(lab, target.Picture(c.shot), c.shot).mean, 1.5) << c.what;
    }
}

// The same colours in other proportions are other content, not another look: a shot of a warm
// and a cool colour half and half, under a white sky, matched to a reference of the same sky and
// colours with the warm one nine times as common, keeps its colours (the spread of chroma about
// its mean shrinks, but the colours' distance from grey does not change).
TEST(ShotTargetTest, OtherProportionsOfTheSameColoursAreNoLook) {
    const uint16_t white[3] = {235, 235, 235}, warm[3] = {181, 100, 128}, cool[3] = {74, 155, 128};
    const auto picture = [&](int warmPerTen) {
        Image image = Rgb8Image(100, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                for (int c = 0; c < 3; ++c) image.At(x, y, c) = y < 10 ? white[c] : x % 10 < warmPerTen ? warm[c] : cool[c];
        return image;
    };
    const ShotTarget target(picture(5), picture(9), "reference.png");
    for (const uint16_t* colour : {white, warm, cool}) {
        const double in[3] = {colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0};
        double out[3];
        target.Map(in, out);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[c], in[c], 0.003) << "colour " << colour[0] << "," << colour[1] << "," << colour[2] << " channel " << c;
    }
}

// A look fitted on a picture of few colours (coffee's browns) carries to a picture of others
// (the cat's greys and greens): an RGB curve is not left to bend where the colours it was fitted
// on do not reach.
TEST_F(MatchTest, LookFittedOnFewColoursCarriesToOthers) {
    const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
    if (!fs::exists(data + "coffee.png") || !fs::exists(data + "chelsea.png"))
        GTEST_SKIP() << "python3-skimage's coffee.png and chelsea.png are not installed";
    const Image fitted = Quarter(ReadImage(data + "coffee.png"));
    const Image other = Quarter(ReadImage(data + "chelsea.png"));
    const Chain look = StagesOf({"YCbCr: Y(lower)=20, Y(upper)=20, Cb(con+)=60, Cb(con-)=60, Cr(con+)=60, Cr(con-)=60"});
    Write("before.png", fitted);
    Write("after.png", Graded(fitted, look));
    MatchOptions options = Options();
    options.pictures = {Path("before.png"), Path("after.png")};
    options.output = Path("fit.json");
    RunMatch(options);
    LabConverter lab;
    const Image truth = Graded(other, look);
    const double alone = PictureDifference(lab, other, truth).mean;
    const double carried = PictureDifference(lab, Graded(other, LoadChainFile(options.output).chain), truth).mean;
    EXPECT_LT(carried, 0.02 * alone) << "untouched " << alone << ", carried " << carried;
}

// A reference with no colour, and shot matching asked for in a way it cannot be, are refused
// naming the problem, with nothing written.
TEST_F(MatchTest, ShotRefusals) {
    Write("shot.png", MakeTestPicture(120, 80));
    Image grey = MakeTestPicture(120, 80);
    for (size_t i = 0; i < grey.samples.size(); i += 3) grey.samples[i + 1] = grey.samples[i + 2] = grey.samples[i];
    Write("grey.png", grey);
    Write("look.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    const struct {
        std::vector<std::string> pictures;
        std::string lut, expected;
    } cases[] = {
        {{"shot.png", "grey.png"}, "", "grey.png: grey only: it has no colour"},
        {{"shot.png"}, "", "match needs BEFORE AFTER, --shot SHOT REFERENCE or --lut FILE"},
        {{}, "look.cube", "match takes --shot SHOT REFERENCE or --lut FILE, not both"},
    };
    for (const auto& c : cases) ExpectRefused(c.pictures, c.lut, true, c.expected);
}

}  // namespace
}  // namespace tonalith::cli
