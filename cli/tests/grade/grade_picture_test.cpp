// The grade session's picture path: a picture with an EXIF orientation is shown the way a viewer
// shows it, and downloaded as `tonalith apply` writes it; a profile PNG finds odd still downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/grade/hue_mask.h"
#include "cli/grade/session.h"
#include "cli/pictures/orientation.h"
#include "cli/pictures/picture_correction.h"
#include "cli/tests/exif_fixture.h"

namespace tonalith::cli {
namespace {

Image Picture(int width, int height, int channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.samples.resize(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = static_cast<uint16_t>((i * 53 + i / 7) % 256);
    return image;
}

Chain HsvThenRgb() {
    Chain chain;
    chain.stages.resize(2);
    chain.stages[0].model = kHsv;
    chain.stages[0].tracks[0] = 40;   // H(offs)
    chain.stages[0].tracks[8] = 90;   // S(con2)
    chain.stages[0].tracks[9] = 120;  // the window's centre
    chain.stages[0].tracks[10] = 30;
    chain.stages[1].model = kRgb;
    chain.stages[1].tracks[0] = 25;
    return chain;
}

Image Applied(const Chain& chain, Image image) {
    PluginHost host(TONALITH_PLUGIN_PATH);
    host.SetChain(ToBlock(chain));
    ApplyToImage(host, image);
    return image;
}

std::string AsRgba(const Image& image) {
    std::string rgba;
    for (size_t i = 0; i < image.samples.size(); i += image.channels) {
        for (int c = 0; c < 3; ++c) rgba += static_cast<char>(image.samples[i + (image.channels <= 2 ? 0 : c)]);
        rgba += static_cast<char>(image.HasAlpha() ? image.samples[i + image.channels - 1] : 255);
    }
    return rgba;
}

// What `tonalith apply` writes for the picture as a PNG.
std::string ApplyAsPng(const Chain& chain, const Image& picture) {
    Image graded = Applied(chain, picture);
    FinishGraded(graded, picture.channels, OutputFormat::kPng);
    return EncodePng(graded);
}

TEST(GradePicture, EachOrientationIsShownAsAViewerShowsItAndDownloadedAsStored) {
    const Chain chain = HsvThenRgb();
    for (const int channels : {3, 4}) {
        Image stored = Picture(7, 4, channels);
        const Image applied = Applied(chain, stored);
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(channels) + " channels");
            stored.meta.exif = ExifWithOrientation(o, o % 2 == 0);
            const std::string expectedFile = ApplyAsPng(chain, stored);  // one plug-in host at a time
            GradeSession session(TONALITH_PLUGIN_PATH, stored, chain, 2);
            const Image shown = Turned(applied, o);
            const RgbaFrame preview = session.Preview();
            EXPECT_EQ(preview.width, shown.width);
            EXPECT_EQ(preview.height, shown.height);
            EXPECT_EQ(preview.rgba, AsRgba(shown));
            EXPECT_EQ(session.LastPreview()->rgba, preview.rgba);  // what the "after" scopes are drawn from
            // A 1:1 view's rectangle of the turned picture.
            const RgbaFrame cut = session.Preview(PreviewView{1, 1, 1, 2, 2});
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_EQ(cut.rgba.substr(static_cast<size_t>(y * 2 + x) * 4, 4),
                              preview.rgba.substr((static_cast<size_t>(y + 1) * shown.width + x + 1) * 4, 4));
            EXPECT_EQ(session.Original()->rgba, AsRgba(Turned(stored, o)));
            // The hue mask of the HSV stage, over the picture as shown.
            const Image turnedIn = Turned(stored, o);
            EXPECT_EQ(session.LookAtCurrentStage()->maskPng,
                      EncodePng(DrawHueMask(ImageToYc(turnedIn), turnedIn.width, turnedIn.height, chain.stages[0])));
            std::vector<std::string> notes;
            EXPECT_EQ(session.PictureFile(OutputFormat::kPng, notes), expectedFile);
        }
    }
}

// The page says what `tonalith apply` says on stderr: a 16-bit picture through a stage that works
// on 8-bit RGB keeps 256 levels. Not for an 8-bit picture, and not once the stage is gone.
TEST(GradePicture, TheStateSaysWhenADeepPictureGoesThroughAnEightBitStage) {
    Image deep = Picture(6, 4, 3);
    deep.bitDepth = 16;
    for (auto& sample : deep.samples) sample = static_cast<uint16_t>(sample * 257 + 3);
    struct Case {
        const char* name;
        Image picture;
        bool said;
    };
    const Case cases[] = {{"16-bit", deep, true}, {"8-bit", Picture(6, 4, 3), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GradeSession session(TONALITH_PLUGIN_PATH, c.picture, HsvThenRgb());
        const auto state = nlohmann::json::parse(session.State());
        if (c.said) {
            ASSERT_TRUE(state["depthNote"].is_string()) << state.dump();
            EXPECT_NE(state["depthNote"].get<std::string>().find("16-bit source through stage 2 (RGB)"), std::string::npos)
                << state["depthNote"];
        } else {
            EXPECT_TRUE(state["depthNote"].is_null()) << state.dump();
        }
        // With the RGB stage deleted, only the HSV stage is left: nothing to say.
        session.Select(1);
        const auto after = nlohmann::json::parse(session.Press("delete"));
        ASSERT_EQ(after["stages"].size(), 1u);
        EXPECT_TRUE(after["depthNote"].is_null()) << after.dump();
    }
}

TEST(GradePicture, AKnownIncorrectSrgbProfileDownloadsInEveryFormat) {
    const char* const path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent (python3-skimage)";
    const Image picture = ReadImage(path);
    ASSERT_FALSE(picture.meta.icc.empty());
    GradeSession session(TONALITH_PLUGIN_PATH, picture, HsvThenRgb());
    for (const OutputFormat format : {OutputFormat::kPng, OutputFormat::kTiff, OutputFormat::kJpeg}) {
        SCOPED_TRACE(FormatName(format));
        std::vector<std::string> notes;
        std::string bytes;
        ASSERT_NO_THROW(bytes = session.PictureFile(format, notes));
        EXPECT_TRUE(notes.empty());
        const Image back = ReadImageBytes({bytes.begin(), bytes.end()}, "the download");
        EXPECT_EQ(back.meta.icc, picture.meta.icc);
    }
}

}  // namespace
}  // namespace tonalith::cli
