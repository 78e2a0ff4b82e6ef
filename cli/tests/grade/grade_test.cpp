// The grade server's gatekeeping and its session: who may talk to it, and that the dialog it
// drives through the plug-in refuses bad requests without changing anything and stays whole
// under concurrent use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli/chain/chain_json.h"
#include "cli/chain/models.h"
#include "cli/grade/http/access.h"
#include "cli/grade/hue_mask.h"
#include "cli/grade/session.h"
#include "cli/grade/video/video_source.h"
#include "cli/pictures/picture_correction.h"

namespace tonalith::cli {
namespace {

const std::string kToken(64, 'a');

struct AccessCase {
    const char* name;
    std::optional<std::string> host, origin, token;
    Access expected;
};

TEST(GradeAccess, OnlyItsOwnNamesWithTheTokenGetIn) {
    const AccessCase cases[] = {
        {"numeric host", "127.0.0.1:8123", std::nullopt, kToken, Access::kAllowed},
        {"localhost", "localhost:8123", std::nullopt, kToken, Access::kAllowed},
        {"own origin", "127.0.0.1:8123", "http://127.0.0.1:8123", kToken, Access::kAllowed},
        {"own origin by name", "127.0.0.1:8123", "http://localhost:8123", kToken, Access::kAllowed},
        {"no Host", std::nullopt, std::nullopt, kToken, Access::kForeignHost},
        {"rebinding name", "evil.example:8123", std::nullopt, kToken, Access::kForeignHost},
        {"other port", "127.0.0.1:8124", std::nullopt, kToken, Access::kForeignHost},
        {"host without port", "127.0.0.1", std::nullopt, kToken, Access::kForeignHost},
        {"name with our name inside", "127.0.0.1:8123.evil.example", std::nullopt, kToken, Access::kForeignHost},
        {"foreign origin", "127.0.0.1:8123", "http://evil.example", kToken, Access::kForeignOrigin},
        {"foreign origin, our port", "127.0.0.1:8123", "http://evil.example:8123", kToken, Access::kForeignOrigin},
        {"https origin", "127.0.0.1:8123", "https://127.0.0.1:8123", kToken, Access::kForeignOrigin},
        {"null origin", "127.0.0.1:8123", "null", kToken, Access::kForeignOrigin},
        {"origin with a path", "127.0.0.1:8123", "http://127.0.0.1:8123/x", kToken, Access::kForeignOrigin},
        {"no token", "127.0.0.1:8123", std::nullopt, std::nullopt, Access::kNoToken},
        {"empty token", "127.0.0.1:8123", std::nullopt, "", Access::kNoToken},
        {"wrong token", "127.0.0.1:8123", std::nullopt, std::string(64, 'b'), Access::kWrongToken},
        {"token prefix", "127.0.0.1:8123", std::nullopt, kToken.substr(0, 63), Access::kWrongToken},
        {"token and more", "127.0.0.1:8123", std::nullopt, kToken + "a", Access::kWrongToken},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAccess({c.host, c.origin, c.token}, 8123, kToken), c.expected) << c.name;
}

// Browsers leave the default port out of Host and Origin.
TEST(GradeAccess, OnPort80TheBareNamesAreItsOwn) {
    const AccessCase cases[] = {
        {"bare numeric host", "127.0.0.1", std::nullopt, kToken, Access::kAllowed},
        {"bare localhost", "localhost", std::nullopt, kToken, Access::kAllowed},
        {"host with :80", "127.0.0.1:80", std::nullopt, kToken, Access::kAllowed},
        {"bare origin", "127.0.0.1", "http://127.0.0.1", kToken, Access::kAllowed},
        {"bare origin by name", "127.0.0.1", "http://localhost", kToken, Access::kAllowed},
        {"origin with :80", "127.0.0.1", "http://127.0.0.1:80", kToken, Access::kAllowed},
        {"other port", "127.0.0.1:8080", std::nullopt, kToken, Access::kForeignHost},
        {"rebinding name", "evil.example", std::nullopt, kToken, Access::kForeignHost},
        {"foreign bare origin", "127.0.0.1", "http://evil.example", kToken, Access::kForeignOrigin},
        {"https bare origin", "127.0.0.1", "https://127.0.0.1", kToken, Access::kForeignOrigin},
        {"bare host, no token", "127.0.0.1", std::nullopt, std::nullopt, Access::kNoToken},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAccess({c.host, c.origin, c.token}, 80, kToken), c.expected) << c.name;
}

TEST(GradeAccess, TokensAreLongAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = MakeAccessToken();
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 8u);
}

Image SmallPicture() {
    Image image;
    image.width = 7;
    image.height = 5;
    image.samples.resize(7 * 5 * 3);
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = static_cast<uint16_t>((i * 37) % 256);
    return image;
}

Chain TwoStages() {
    Chain chain;
    chain.stages.resize(2);
    chain.stages[0].model = kRgb;
    chain.stages[0].tracks[0] = 20;
    chain.stages[1].model = kHsv;
    chain.stages[1].tracks[8] = 64;
    return chain;
}

TEST(GradeSession, RefusedRequestsChangeNothing) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    const std::string before = session.State();
    const std::string block = session.ChainBlock();
    EXPECT_THROW(session.SetTrack(16, 0), BadRequest);
    EXPECT_THROW(session.SetTrack(-1, 0), BadRequest);
    EXPECT_THROW(session.SetTrack(0, 361), BadRequest);   // beyond the host's slider
    EXPECT_THROW(session.SetTrack(2, -257), BadRequest);
    EXPECT_THROW(session.Select(2), BadRequest);
    EXPECT_THROW(session.Select(-1), BadRequest);
    EXPECT_THROW(session.SetModel(4), BadRequest);
    EXPECT_THROW(session.Press("format"), BadRequest);
    EXPECT_EQ(session.State(), before);
    EXPECT_EQ(session.ChainBlock(), block);
}

TEST(GradeSession, TheSliderValueReachesTheStoredBlockThroughThePlugIn) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    session.SetLink(false);
    // RGB R(off) takes -256..256 although the host's slider runs to 360: the plug-in clamps.
    const auto state = nlohmann::json::parse(session.SetTrack(0, 300));
    EXPECT_EQ(state["tracks"][0], 256);
    const std::string block = session.ChainBlock();
    const Chain stored = FromBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size(), "block");
    ASSERT_EQ(stored.stages.size(), 2u);
    EXPECT_EQ(stored.stages[0].tracks[0], 256);
    EXPECT_EQ(stored.stages[1].tracks[8], 64);
}

TEST(GradeSession, ConcurrentMovesAndPreviewsStayConsistent) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    session.SetLink(false);  // G(lower) and G(upper) move on their own
    const int start = nlohmann::json::parse(session.State())["version"];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&session, t] {
            for (int i = 0; i < 25; ++i) {
                session.SetTrack(5 + t, i - 12);
                const RgbaFrame frame = session.Preview();
                EXPECT_EQ(frame.rgba.size(), 7u * 5u * 4u);
            }
        });
    for (auto& thread : threads) thread.join();
    const auto state = nlohmann::json::parse(session.State());
    EXPECT_EQ(state["version"], start + 4 * 25);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(state["tracks"][5 + t], 12) << t;
}

// The preview's RGBA against `tonalith apply`'s path (ApplyToImage on a host of its own), for
// any number of bands, before and after the dialog changed the chain: the private instances
// must take each change up.
Image Gradient(int width, int height, int channels, int bitDepth = 8) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bitDepth = bitDepth;
    image.samples.resize(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < image.samples.size(); ++i) {
        const auto sample = static_cast<uint16_t>((i * 53 + i / 7) % 256);
        image.samples[i] = bitDepth == 16 ? static_cast<uint16_t>(sample * 256 + 91) : sample;
    }
    return image;
}

std::string ApplyAsRgba(const Chain& chain, Image image) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    host.SetChain(ToBlock(chain));
    ApplyToImage(host, image);
    std::string rgba;
    for (size_t i = 0; i < image.samples.size(); i += image.channels) {
        for (int c = 0; c < 3; ++c) rgba += static_cast<char>(image.samples[i + c]);
        rgba += static_cast<char>(image.channels == 4 ? image.samples[i + 3] : 255);
    }
    return rgba;
}

TEST(GradeSession, PreviewEqualsApplyInEveryBandCount) {
    struct Case {
        int bands, width, height, channels;
    };
    const Case cases[] = {{1, 9, 6, 3}, {2, 9, 7, 3}, {3, 5, 11, 4}, {4, 3, 2, 3}};  // 4 bands, 2 rows: empty bands
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bands) + " bands, " + std::to_string(c.channels) + " channels");
        const Image picture = Gradient(c.width, c.height, c.channels);
        const Chain chain = TwoStages();
        const std::string expectedBefore = ApplyAsRgba(chain, picture);
        RgbaFrame before, after, original;
        Chain changed;
        {
            GradeSession session(TONALITH_PLUGIN_PATH, picture, chain, c.bands);
            before = session.Preview();
            session.SetLink(false);
            session.SetTrack(4, 40);  // R(gamm)
            session.Select(1);
            session.SetTrack(0, 90);  // H(offs)
            after = session.Preview();
            original = *session.Original();
            changed = session.CurrentChain();
        }
        EXPECT_EQ(before.width, c.width);
        EXPECT_EQ(before.height, c.height);
        EXPECT_EQ(before.rgba, expectedBefore);
        EXPECT_GT(after.version, before.version);
        EXPECT_NE(after.rgba, before.rgba);
        EXPECT_EQ(after.rgba, ApplyAsRgba(changed, picture));
        ASSERT_EQ(original.rgba.size(), after.rgba.size());
        for (size_t i = 0; i < 4; ++i)  // the first pixel as it came
            EXPECT_EQ(static_cast<uint8_t>(original.rgba[i]), i < 3 ? picture.samples[i] : c.channels == 4 ? picture.samples[3] : 255);
    }
}

// A video frame is seen in its own matrix and range: a BT.709 frame of colours shows them (the
// original) and meets an RGB stage (the preview) as the same colours in a picture do; so does a
// BT.601 one.
TEST(GradeSession, AVideoFrameIsSeenInItsOwnMatrix) {
    const uint8_t colours[][3] = {{200, 60, 40}, {30, 90, 220}, {16, 235, 128}, {250, 250, 20}};
    const int n = 4;
    Image picture = Rgb8Image(n, 1);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) picture.samples[3 * i + c] = colours[i][c];
    Chain rgb;
    rgb.stages.resize(1);
    rgb.stages[0].model = kRgb;
    rgb.stages[0].tracks[0] = 40;  // R(off)
    const std::string expected = ApplyAsRgba(rgb, picture);
    struct Case {
        Matrix matrix;
        double kr, kb;
    };
    for (const Case m : {Case{Matrix::kBt709, 0.2126, 0.0722}, Case{Matrix::kBt601, 0.299, 0.114}}) {
        SCOPED_TRACE(MatrixName(m.matrix));
        VideoFrame frame;
        frame.header.width = n;
        frame.header.height = 1;
        frame.header.matrix = m.matrix;
        frame.header.line = "YUV4MPEG2 W4 H1 F25:1 Ip A1:1 C444";
        frame.planes.resize(3 * n);
        for (int i = 0; i < n; ++i) {  // limited range, 8 bits
            const double r = colours[i][0] / 255.0, g = colours[i][1] / 255.0, b = colours[i][2] / 255.0;
            const double y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
            frame.planes[i] = static_cast<uint8_t>(std::lround(16 + 219 * y));
            frame.planes[n + i] = static_cast<uint8_t>(std::lround(128 + 224 * (b - y) / (2 * (1 - m.kb))));
            frame.planes[2 * n + i] = static_cast<uint8_t>(std::lround(128 + 224 * (r - y) / (2 * (1 - m.kr))));
        }
        GradeSession session(TONALITH_PLUGIN_PATH, Image{}, rgb);
        session.SetFrame(frame, 0, 1);
        const std::string original = session.Original()->rgba, preview = session.Preview().rgba;
        ASSERT_EQ(original.size(), 4u * n);
        ASSERT_EQ(preview.size(), 4u * n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(static_cast<uint8_t>(original[4 * i + c]), colours[i][c], 2) << "colour " << i << ", channel " << c;
                EXPECT_NEAR(static_cast<uint8_t>(preview[4 * i + c]), static_cast<uint8_t>(expected[4 * i + c]), 2)
                    << "colour " << i << ", channel " << c;
            }
    }
}

// grade asks for one band per core: on a machine of more cores than the band cap, a video frame
// is corrected in the capped number of bands, exactly as one band corrects it.
TEST(GradeSession, MoreCoresThanTheBandCapGradeAVideoFrame) {
    const std::string line = "YUV4MPEG2 W20 H140 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
    std::FILE* stream = fmemopen(const_cast<char*>(line.data()), line.size(), "rb");
    VideoFrame frame;
    frame.header = ReadY4mHeader(stream, "clip.y4m");
    std::fclose(stream);
    frame.planes.resize(frame.header.FrameBytes());
    for (size_t i = 0; i < frame.planes.size(); ++i) frame.planes[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
    const auto graded = [&](int cores) {
        GradeSession session(TONALITH_PLUGIN_PATH, Image{}, TwoStages(), cores);
        session.SetFrame(frame, 0, 1);
        return session.Preview();
    };
    const RgbaFrame one = graded(1), many = graded(96);
    EXPECT_EQ(many.width, 20);
    EXPECT_EQ(many.height, 140);
    EXPECT_EQ(many.rgba, one.rgba);
}

// A video frame's view, scaled down or cut to the window, converts only the pixels it shows: they
// are the whole frame's preview (and original) at those pixels, in every layout and depth, on sizes
// the step does not divide, with three channels or four.
TEST(GradeSession, AVideoFramesViewIsItsWholePreviewCut) {
    struct Case {
        const char* line;
        PreviewView view;
        bool rgb;
    };
    const Case cases[] = {
        {"YUV4MPEG2 W21 H13 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n", {2, 0, 0, 0, 0}, true},
        {"YUV4MPEG2 W21 H13 F25:1 Ip A1:1 C420mpeg2\n", {3, 1, 2, 5, 3}, false},
        {"YUV4MPEG2 W19 H11 F25:1 Ip A1:1 C422p10 XCOLORRANGE=FULL\n", {2, 3, 1, 0, 0}, true},
        {"YUV4MPEG2 W17 H9 F25:1 Ip A1:1 C444\n", {1, 4, 2, 6, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        std::FILE* stream = fmemopen(const_cast<char*>(line.data()), line.size(), "rb");
        VideoFrame frame;
        frame.header = ReadY4mHeader(stream, "clip.y4m");
        std::fclose(stream);
        frame.planes.resize(frame.header.FrameBytes());
        for (size_t i = 0; i < frame.planes.size(); ++i)
            frame.planes[i] = static_cast<uint8_t>(frame.header.bitDepth > 8 && i % 2 ? (i * 7) % 4 : 16 + (i * 37) % 220);
        GradeSession session(TONALITH_PLUGIN_PATH, Image{}, TwoStages(), 2);
        session.SetFrame(frame, 0, 1);
        const RgbaFrame whole = session.Preview();
        const RgbaFrame original = *session.Original();
        const RgbaFrame shown = session.Preview(c.view, c.rgb);
        const RgbaFrame before = *session.Original(c.view.step, c.rgb);
        const int channels = c.rgb ? 3 : 4;
        // The view's pixels cut from the whole frame's, as the page lays them out.
        const auto cut = [&](const RgbaFrame& full, int x0, int y0, int width, int height) {
            std::string out;
            for (int y = y0; y < y0 + height; ++y)
                for (int x = x0; x < x0 + width; ++x)
                    out += full.rgba.substr((static_cast<size_t>(y) * c.view.step * full.width + x * c.view.step) * 4,
                                            static_cast<size_t>(channels));
            return out;
        };
        EXPECT_EQ(shown.channels, channels);
        EXPECT_EQ(shown.rgba, cut(whole, shown.x, shown.y, shown.width, shown.height));
        EXPECT_EQ(before.rgba, cut(original, 0, 0, before.width, before.height));
        EXPECT_NE(shown.rgba, cut(original, shown.x, shown.y, shown.width, shown.height));
    }
}

// Every step-th pixel of every step-th row of an RGBA frame, the way a test reads it.
std::string SampledEvery(const RgbaFrame& full, int step) {
    std::string out;
    for (int y = 0; y < full.height; y += step)
        for (int x = 0; x < full.width; x += step)
            out += full.rgba.substr((static_cast<size_t>(y) * full.width + x) * 4, 4);
    return out;
}

// A scaled-down view's preview is the full preview at the pixels it keeps, whatever the band count,
// the alpha or the depth, on sizes the step does not divide; so is its original.
TEST(GradeSession, SteppedPreviewIsTheFullPreviewSampled) {
    struct Case {
        int step, bands, width, height, channels, bitDepth;
    };
    const Case cases[] = {{1, 2, 11, 7, 3, 8}, {2, 1, 11, 7, 3, 8}, {2, 3, 13, 9, 4, 8}, {3, 2, 11, 7, 4, 8},
                          {3, 4, 10, 5, 3, 16}, {3, 3, 2, 2, 3, 8}};  // 2x2 at step 3: one pixel, empty bands
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + ", " + std::to_string(c.bands) + " bands, " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.channels) +
                     " channels, " + std::to_string(c.bitDepth) + "-bit");
        const Image picture = Gradient(c.width, c.height, c.channels, c.bitDepth);
        GradeSession session(TONALITH_PLUGIN_PATH, picture, TwoStages(), c.bands);
        session.SetLink(false);
        session.SetTrack(4, 40);  // R(gamm): a graded picture, not the original
        const RgbaFrame full = session.Preview();
        const RgbaFrame stepped = session.Preview(c.step);
        EXPECT_EQ(stepped.width, (c.width + c.step - 1) / c.step);
        EXPECT_EQ(stepped.height, (c.height + c.step - 1) / c.step);
        EXPECT_EQ(stepped.version, full.version);
        EXPECT_EQ(stepped.rgba, SampledEvery(full, c.step));
        const auto original = session.Original(c.step);
        EXPECT_EQ(original->width, stepped.width);
        EXPECT_EQ(original->rgba, SampledEvery(*session.Original(), c.step));
        EXPECT_NE(original->rgba, stepped.rgba);
        // A later change reaches the stepped preview too.
        session.SetTrack(4, -40);
        EXPECT_EQ(session.Preview(c.step).rgba, SampledEvery(session.Preview(), c.step));
    }
}

// A rectangle of every step-th pixel of every step-th row of an RGBA frame, `channels` of each
// pixel's four, the way a test reads it.
std::string CutFrom(const RgbaFrame& full, int step, int x, int y, int width, int height, int channels) {
    std::string out;
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column)
            out += full.rgba.substr((static_cast<size_t>(row) * step * full.width + static_cast<size_t>(column) * step) * 4,
                                    static_cast<size_t>(channels));
    return out;
}

// A view's rectangle (what 1:1 asks for) is the full preview's pixels there, clipped to the
// picture's grid at that step, in any band count and depth; a picture without alpha comes as RGB
// when asked, one with alpha keeps it; the state handed beside it is the one the pixels show.
TEST(GradeSession, AViewsRectangleIsTheFullPreviewCut) {
    struct Case {
        const char* name;
        int channels, bitDepth, bands;
        PreviewView view;
        int x, y, width, height;  // expected, in the step's grid
    };
    // A 13x9 picture: its grid is 7x5 at step 2, 5x3 at step 3.
    const Case cases[] = {
        {"inside", 3, 8, 2, {1, 2, 3, 5, 4}, 2, 3, 5, 4},
        {"to the edges", 4, 8, 3, {1, 8, 6, 0, 0}, 8, 6, 5, 3},
        {"clipped by the edges", 3, 8, 2, {1, 10, 7, 50, 50}, 10, 7, 3, 2},
        {"clipped at the top left", 3, 8, 4, {1, -2, -1, 5, 4}, 0, 0, 3, 3},
        {"16-bit, more bands than rows", 3, 16, 4, {1, 4, 2, 6, 2}, 4, 2, 6, 2},
        {"in the grid of step 2", 4, 8, 2, {2, 1, 1, 3, 2}, 1, 1, 3, 2},
        {"in the grid of step 3, clipped", 3, 8, 3, {3, 2, 0, 9, 9}, 2, 0, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image picture = Gradient(13, 9, c.channels, c.bitDepth);
        GradeSession session(TONALITH_PLUGIN_PATH, picture, TwoStages(), c.bands);
        session.SetLink(false);
        session.SetTrack(4, 40);  // R(gamm): a graded picture, not the original
        const RgbaFrame full = session.Preview();
        std::string state;
        const RgbaFrame cut = session.Preview(c.view, true, &state);
        EXPECT_EQ(cut.x, c.x);
        EXPECT_EQ(cut.y, c.y);
        EXPECT_EQ(cut.width, c.width);
        EXPECT_EQ(cut.height, c.height);
        EXPECT_EQ(cut.channels, c.channels);
        EXPECT_EQ(cut.version, full.version);
        EXPECT_EQ(cut.rgba, CutFrom(full, c.view.step, c.x, c.y, c.width, c.height, c.channels));
        EXPECT_EQ(state, session.State());
        EXPECT_EQ(nlohmann::json::parse(state).at("version").get<uint64_t>(), cut.version);
        // Asked for RGBA, the same rectangle keeps its four channels.
        EXPECT_EQ(session.Preview(c.view).rgba, CutFrom(full, c.view.step, c.x, c.y, c.width, c.height, 4));
        const auto original = session.Original(c.view.step, true);
        const int gridWidth = (13 + c.view.step - 1) / c.view.step, gridHeight = (9 + c.view.step - 1) / c.view.step;
        EXPECT_EQ(original->channels, c.channels);
        EXPECT_EQ(original->rgba, CutFrom(*session.Original(), c.view.step, 0, 0, gridWidth, gridHeight, c.channels));
    }
}

// A view that misses the picture is refused, by the check an action makes before it acts as by the
// preview itself, and changes nothing.
TEST(GradeSession, ARectangleMissingThePictureIsRefused) {
    GradeSession session(TONALITH_PLUGIN_PATH, Gradient(13, 9, 3), TwoStages());
    const PreviewView misses[] = {{1, 13, 0, 1, 1}, {1, 0, 9, 0, 0}, {2, 7, 0, 0, 0}, {3, 0, 3, 1, 1},
                                  {1, -5, 0, 3, 3}, {1, 0, 0, -1, 1}, {1, 0, 0, 1, -1}};
    const std::string state = session.State();
    for (const auto& view : misses) {
        SCOPED_TRACE(std::to_string(view.step) + ": " + std::to_string(view.x) + "," + std::to_string(view.y) + " " +
                     std::to_string(view.width) + "x" + std::to_string(view.height));
        EXPECT_THROW(session.CheckView(view), BadRequest);
        EXPECT_THROW(session.Preview(view), BadRequest);
    }
    EXPECT_NO_THROW(session.CheckView({3, 4, 2, 1, 1}));  // the last pixel of the 5x3 grid at step 3
    EXPECT_EQ(session.State(), state);
}

TEST(GradeSession, AStepOutOfRangeIsRefused) {
    GradeSession session(TONALITH_PLUGIN_PATH, Gradient(5, 4, 3), TwoStages());
    for (const int step : {0, -1, GradeSession::kMaxPreviewStep + 1}) {
        EXPECT_THROW(session.Preview(step), BadRequest) << step;
        EXPECT_THROW(session.Original(step), BadRequest) << step;
    }
    EXPECT_EQ(session.Preview(GradeSession::kMaxPreviewStep).rgba.size(), 4u);
}

TEST(GradeSession, OpeningAChainFileShowsItAndAMalformedOneChangesNothing) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    session.Select(1);
    const std::string before = session.State();
    const std::string block = session.ChainBlock();
    for (const std::string& bad : {std::string("{"), std::string("{\"format\":\"tonalith-chain\",\"version\":1,\"stages\":[{\"model\":\"LAB\"}]}"),
                                  std::string(679, '\0'), std::string()}) {
        EXPECT_THROW(session.OpenChain(bad), BadRequest) << bad.size() << " bytes";
        EXPECT_EQ(session.State(), before);
        EXPECT_EQ(session.ChainBlock(), block);
    }
    Chain three;
    three.stages.resize(3);
    three.stages[0].model = kCmyk;
    three.stages[0].tracks[3] = 17;
    three.stages[2].model = kHsv;
    three.stages[2].tracks[0] = 5;  // a record whose tracks are all zero ends the chain
    const Block threeBlock = ToBlock(three);
    const std::string threeBytes(threeBlock.begin(), threeBlock.end());
    for (const std::string& bytes : {ChainToJson(three, "three"), threeBytes}) {
        const auto state = nlohmann::json::parse(session.OpenChain(bytes));
        ASSERT_EQ(state["stages"].size(), 3u);
        EXPECT_EQ(state["stages"][0]["name"], "CMYK");
        EXPECT_EQ(state["stages"][2]["name"], "HSV");
        EXPECT_EQ(state["current"], 0);
        EXPECT_EQ(state["model"], kCmyk);
        EXPECT_EQ(state["tracks"][3], 17);
        EXPECT_EQ(session.ChainBlock(), threeBytes);
        session.Select(2);  // the reopened window works
        EXPECT_EQ(nlohmann::json::parse(session.State())["model"], kHsv);
    }
}

// Each private copy of the library carries a stand-in of its own: the dialog made in one is no
// window of another's.
TEST(GradeWindows, EachPrivateInstanceHasItsOwnWindows) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    const auto* windows = host.Windows();
    ASSERT_NE(windows, nullptr);
    void* dialog = windows->createDialog("dialog", 400, 400);
    ASSERT_NE(dialog, nullptr);
    host.WindowMessage(dialog, 1127, 0, 0);
    const int controls = windows->children(dialog, nullptr, 0);
    EXPECT_GT(controls, 16);
    char name[32];
    EXPECT_GT(windows->className(windows->childById(dialog, 6001), name, sizeof name), 0);
    EXPECT_STREQ(name, "LISTBOX");
    EXPECT_EQ(windows->className(nullptr, name, sizeof name), 0);
    EXPECT_STREQ(name, "");

    const auto copy = host.PrivateInstance();
    const auto* theirs = copy->Windows();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs->children, windows->children);
    EXPECT_EQ(theirs->children(dialog, nullptr, 0), 0);
    EXPECT_EQ(theirs->childById(dialog, 6001), nullptr);

    host.WindowMessage(dialog, 0x0002, 0, 0);  // WM_DESTROY
    EXPECT_EQ(windows->destroyDialog(dialog), 1);
    EXPECT_EQ(windows->children(dialog, nullptr, 0), 0);
    EXPECT_EQ(windows->destroyDialog(dialog), 0);
}


// What the page sees of the dialog and the picture, bar the counters that move on every answer.
struct Seen {
    nlohmann::json state;
    std::string block, preview;
    bool operator==(const Seen&) const = default;
};
Seen SeenOf(GradeSession& session) {
    auto state = nlohmann::json::parse(session.State());
    for (const char* counter : {"version", "undo", "redo"}) state.erase(counter);
    return {state, session.ChainBlock(), session.Preview().rgba};
}
void PrintTo(const Seen& seen, std::ostream* out) { *out << seen.state.dump(); }

struct UndoCase {
    const char* name;
    int stage;  // selected before: a selection alone is no change to undo
    void (*change)(GradeSession&);
};

TEST(GradeSession, UndoAndRedoRestoreThePlugInsOwnStateExactly) {
    Chain three;
    three.stages.resize(3);
    three.stages[0].model = kCmyk;
    three.stages[0].tracks[0] = 12;
    three.stages[2].model = kHsv;
    three.stages[2].tracks[0] = -20;
    static const std::string threeJson = ChainToJson(three, "three");
    const UndoCase cases[] = {
        {"a slider", 0, [](GradeSession& s) { s.SetTrack(0, 50); }},
        {"a slider the plug-in clamps", 0, [](GradeSession& s) { s.SetTrack(0, 300); }},
        {"a linked slider", 0, [](GradeSession& s) { s.SetTrack(2, 40); }},
        {"the link box", 0, [](GradeSession& s) { s.SetLink(false); }},
        {"a slider on the second stage", 1, [](GradeSession& s) { s.SetTrack(9, 120); }},
        {"the model", 0, [](GradeSession& s) { s.SetModel(kYcbcr); }},
        {"the model of the last stage", 1, [](GradeSession& s) { s.SetModel(kCmyk); }},
        {"add (an empty stage, no trace in the block)", 0, [](GradeSession& s) { s.Press("add"); }},
        {"delete the first stage", 0, [](GradeSession& s) { s.Press("delete"); }},
        {"delete the last stage", 1, [](GradeSession& s) { s.Press("delete"); }},
        {"reset", 1, [](GradeSession& s) { s.Press("reset"); }},
        {"a chain opened", 1, [](GradeSession& s) { s.OpenChain(threeJson); }},
    };
    for (const auto& c : cases) {
        GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
        session.SetTrack(3, 15);  // something to undo past
        session.Select(c.stage);
        const Seen before = SeenOf(session);
        c.change(session);
        const Seen after = SeenOf(session);
        ASSERT_NE(after, before) << c.name;
        EXPECT_EQ(nlohmann::json::parse(session.State())["undo"], 2) << c.name;
        session.Undo();
        EXPECT_EQ(SeenOf(session), before) << c.name;
        EXPECT_EQ(nlohmann::json::parse(session.State())["redo"], 1) << c.name;
        session.Redo();
        EXPECT_EQ(SeenOf(session), after) << c.name;
        session.Undo();
        session.Undo();
        EXPECT_NE(SeenOf(session).block, before.block) << c.name << ": the first change undone as well";
        EXPECT_EQ(nlohmann::json::parse(session.State())["tracks"][3], 0) << c.name;
    }
}

TEST(GradeSession, ADragUndoesAsOneAndANewChangeDropsTheRedo) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    const Seen start = SeenOf(session);
    session.SetTrack(5, 10);
    session.SetTrack(5, 20, true);
    session.SetTrack(5, 30, true);
    const Seen dragged = SeenOf(session);
    session.SetTrack(5, 40);  // a new gesture on the same slider
    session.SetTrack(6, 5, true);  // "continues" another slider's gesture: a change of its own
    session.Undo();
    session.Undo();
    EXPECT_EQ(SeenOf(session), dragged);
    session.Undo();
    EXPECT_EQ(SeenOf(session), start);
    EXPECT_THROW(session.Undo(), BadRequest);
    EXPECT_EQ(SeenOf(session), start);
    session.Redo();
    EXPECT_EQ(SeenOf(session), dragged);
    // A move that changes nothing keeps the redo; one that changes something drops it.
    session.SetTrack(5, 30);
    EXPECT_EQ(nlohmann::json::parse(session.State())["redo"], 2);
    session.SetTrack(0, 1);
    EXPECT_EQ(nlohmann::json::parse(session.State())["redo"], 0);
    EXPECT_THROW(session.Redo(), BadRequest);
    // Selecting a stage is no change to undo.
    session.Select(1);
    session.Undo();
    EXPECT_EQ(SeenOf(session), dragged);
}


// What the page says beside each slider: its meaning, a role where two share a label, and the
// pairs the link box ties, which must be the pairs the plug-in moves together.
TEST(GradeSession, TheStateSaysWhatEachSliderDoesAndWhichPairsTheLinkTies) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    for (int model = 0; model < kModelCount; ++model) {
        auto state = nlohmann::json::parse(session.SetModel(model));
        ASSERT_EQ(state["model"], model);
        for (int t = 0; t < kTracks; ++t) {
            const std::string label = state["labels"][t];
            EXPECT_EQ(state["meanings"][t], TrackMeaning(model, t)) << model << "/" << t;
            EXPECT_EQ(label.empty(), TrackMeaning(model, t).empty()) << model << "/" << t << " " << label;
            for (int u = t + 1; u < kTracks; ++u) {
                if (state["labels"][u] != label || label.empty()) continue;
                const std::string a = state["roles"][t], b = state["roles"][u];
                EXPECT_TRUE(!a.empty() && !b.empty() && a != b) << model << ": tracks " << t << " and " << u << " both "
                                                                << label << " (roles \"" << a << "\", \"" << b << "\")";
            }
        }
        ASSERT_FALSE(state["links"].empty()) << model;
        const nlohmann::json links = state["links"];
        for (const auto& pair : links) {
            const int lower = pair[0], upper = pair[1];
            const std::string low = state["labels"][lower], high = state["labels"][upper];
            EXPECT_EQ(low.substr(low.find('(')), "(lower)") << low;
            EXPECT_EQ(high.substr(high.find('(')), "(upper)") << high;
            EXPECT_EQ(low.substr(0, low.find('(')), high.substr(0, high.find('('))) << low << " " << high;
            // The plug-in moves the pair the state names together, with the link box on.
            session.SetLink(true);
            const int value = state["ranges"][upper][1].get<int>() / 4 + 3;
            state = nlohmann::json::parse(session.SetTrack(upper, value));
            EXPECT_EQ(state["tracks"][lower], value) << model << ": " << low << " follows " << high;
            EXPECT_EQ(state["tracks"][upper], value) << model;
        }
    }
}

}  // namespace
// ---- Several sliders as one move (the colour wheels) ----

TEST(GradeSession, SeveralSlidersMoveAsOneStepThroughThePlugInsOwnUpdate) {
    // The moves land as the same moves made one slider at a time would: the plug-in clamps and
    // links each.
    const std::vector<GradeSession::TrackMove> moves = {{1, -30}, {6, -10}, {11, 40}, {0, 300}};
    Seen oneByOne;
    {
        GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
        session.SetTrack(5, 1);
        for (const auto& move : moves) session.SetTrack(move.track, move.value);
        oneByOne = SeenOf(session);
    }
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    session.SetTrack(5, 1);
    const Seen start = SeenOf(session);
    session.SetTracks(moves);
    EXPECT_EQ(SeenOf(session), oneByOne);
    const auto state = nlohmann::json::parse(session.State());
    EXPECT_EQ(state["tracks"][2], -30) << "R(upper) follows R(lower) with the link box on";
    EXPECT_EQ(state["tracks"][0], 256) << "R(off) clamped by the plug-in";
    EXPECT_EQ(state["undo"], 2);
    session.Undo();
    EXPECT_EQ(SeenOf(session), start);
}

TEST(GradeSession, AWheelsDragOfSeveralSlidersUndoesAsOne) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    session.SetLink(false);
    const Seen start = SeenOf(session);
    const auto wheel = [](int r, int g, int b) {
        return std::vector<GradeSession::TrackMove>{{3, r}, {8, g}, {13, b}};
    };
    session.SetTracks(wheel(10, -5, -5));
    session.SetTracks(wheel(20, -10, -10), true);
    session.SetTracks(wheel(30, -15, -15), true);
    const Seen dragged = SeenOf(session);
    // Another set of sliders continuing is a change of its own; so is one slider of the set.
    session.SetTracks({{2, 9}, {7, 9}, {12, 9}}, true);
    session.SetTrack(3, 31, true);
    EXPECT_EQ(nlohmann::json::parse(session.State())["undo"], 4);  // the link box, the drag, two more
    session.Undo();
    session.Undo();
    EXPECT_EQ(SeenOf(session), dragged);
    session.Undo();
    EXPECT_EQ(SeenOf(session).block, start.block);
}

TEST(GradeSession, RefusedMovesOfSeveralSlidersMoveNone) {
    GradeSession session(TONALITH_PLUGIN_PATH, SmallPicture(), TwoStages());
    const std::string before = session.State();
    const std::string block = session.ChainBlock();
    const std::vector<std::vector<GradeSession::TrackMove>> refused = {
        {},                                  // nothing to move
        {{1, 10}, {2, 500}},                 // the second beyond its slider: the first stays too
        {{16, 0}},                           // no such track
        {{1, 10}, {-1, 0}},
        {{1, 10}, {1, 20}},                  // named twice
        std::vector<GradeSession::TrackMove>(17, {0, 1}),
    };
    for (const auto& moves : refused) EXPECT_THROW(session.SetTracks(moves), BadRequest) << moves.size();
    EXPECT_EQ(session.State(), before);
    EXPECT_EQ(session.ChainBlock(), block);
}

// ---- The eyedropper: a pixel's hue as the current HSV stage sees it ----

// A colour's hue on the plug-in's wheel, worked out here from BT.601's colour-difference axes:
// degrees from +Cb toward +Cr.
double WheelDegrees(double r, double g, double b) {
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double degrees = std::atan2((r - y) / 1.402, (b - y) / 1.772) * 180 / 3.14159265358979323846;
    return degrees < 0 ? degrees + 360 : degrees;
}

double TurnDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360);
    return std::min(d, 360 - d);
}

TEST(GradeSession, TheEyedropperReadsTheHueTheHsvStageSees) {
    // Red, an orange, a grey: a row of three.
    Image picture;
    picture.width = 3;
    picture.height = 1;
    picture.samples = {255, 0, 0, 230, 140, 60, 128, 128, 128};
    struct Case {
        const char* name;
        int blueOffset;   // the RGB stage before the HSV stage: B(off)
        int hueOffset;    // the HSV stage's H(offs), which its window acts after
        int x;
        double r, g, b;   // the pixel as it enters the HSV stage
    };
    const Case cases[] = {
        {"red as it came", 0, 0, 0, 255, 0, 0},
        {"red made magenta by the stage before", 256, 0, 0, 255, 0, 255},
        {"an orange", 0, 0, 1, 230, 140, 60},
        {"red, the window after a hue map of +30 degrees", 0, 30, 0, 255, 0, 0},
    };
    for (const auto& c : cases) {
        Chain chain;
        chain.stages.resize(2);
        chain.stages[0].model = kRgb;
        chain.stages[0].tracks[10] = c.blueOffset;
        chain.stages[1].model = kHsv;
        chain.stages[1].tracks[0] = c.hueOffset;
        chain.stages[1].tracks[8] = 64;  // a stage with nothing set would not be kept
        GradeSession session(TONALITH_PLUGIN_PATH, picture, chain);
        EXPECT_THROW(session.HueAt(c.x, 0), BadRequest) << c.name << ": the RGB stage is current";
        session.Select(1);
        const auto at = session.HueAt(c.x, 0);
        const double expected = WheelDegrees(c.r, c.g, c.b);
        EXPECT_FALSE(at.grey) << c.name;
        EXPECT_LE(TurnDistance(at.step * 360.0 / 1023, expected), 1.0) << c.name << ": step " << at.step;
        EXPECT_LE(TurnDistance(at.centre, expected + c.hueOffset), 1.5) << c.name << ": centre " << at.centre;
        // Centred there, the window selects the pixel: full strength at its hue.
        session.SetTracks({{9, at.centre}, {10, 5}});
        Stage stage;
        stage.model = kHsv;
        const auto tracks = nlohmann::json::parse(session.State())["tracks"];
        for (int t = 0; t < kTracks; ++t) stage.tracks[t] = tracks[t];
        EXPECT_EQ(HueWindowShare(stage)[HueMap(stage)[at.step]], 1.0) << c.name;
    }
    Chain hsvAlone;
    hsvAlone.stages.resize(1);
    hsvAlone.stages[0].model = kHsv;
    hsvAlone.stages[0].tracks[8] = 64;
    GradeSession session(TONALITH_PLUGIN_PATH, picture, hsvAlone);
    EXPECT_TRUE(session.HueAt(2, 0).grey);
    EXPECT_FALSE(session.HueAt(1, 0).grey);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 0}, {0, 1}, {-1, 0}})
        EXPECT_THROW(session.HueAt(x, y), BadRequest) << x << "," << y;
}

}  // namespace tonalith::cli
