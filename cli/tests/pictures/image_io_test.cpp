// Pictures written with the profiles they came with, odd ones included.
#include "cli/pictures/image_io.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/pictures/picture_format.h"

namespace tonalith::cli {
namespace {

// scikit-image's portrait: its iCCP holds one of the sRGB profiles libpng knows to be off by a
// detail ("known incorrect sRGB profile"), common in files made by older tools.
const char* const kOddProfilePicture = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool HasChunk(const std::string& png, const char* type) { return png.find(type) != std::string::npos; }

TEST(PngProfiles, AKnownIncorrectSrgbProfileIsWrittenAsItCame) {
    if (!std::filesystem::exists(kOddProfilePicture)) GTEST_SKIP() << kOddProfilePicture << " is absent (python3-skimage)";
    const Image picture = ReadImage(kOddProfilePicture);
    ASSERT_FALSE(picture.meta.icc.empty()) << "the fixture lost its profile on reading";
    EXPECT_EQ(PngProfileRefusal(picture.meta.icc, picture.channels), "");
    std::string png;
    ASSERT_NO_THROW(png = EncodePng(picture));
    const Image back = ReadImageBytes(Bytes(png), "the written PNG");
    EXPECT_EQ(back.meta.icc, picture.meta.icc);
    EXPECT_EQ(back.samples, picture.samples);
    EXPECT_FALSE(HasChunk(png, "sRGB"));
    Image graded = picture;
    EXPECT_TRUE(FinishGraded(graded, picture.channels, OutputFormat::kPng).empty());
}

// A profile libpng refuses outright (here: its signature broken) costs the profile, never the
// picture: it is written tagged sRGB, and the user is told.
TEST(PngProfiles, AProfileLibpngRefusesLeavesThePictureTaggedSrgb) {
    const char* const profile = "/usr/share/color/icc/ghostscript/srgb.icc";
    if (!std::filesystem::exists(profile)) GTEST_SKIP() << profile << " is absent (libgs-common)";
    Image picture = Rgb8Image(5, 3, 90);
    picture.samples[4] = 200;
    const std::string icc = [&] {
        std::FILE* f = std::fopen(profile, "rb");
        std::string bytes;
        char buffer[4096];
        for (size_t got; f && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
        if (f) std::fclose(f);
        return bytes;
    }();
    ASSERT_GT(icc.size(), 128u);
    ASSERT_EQ(icc.substr(36, 4), "acsp");
    picture.meta.icc = Bytes(icc);
    EXPECT_EQ(PngProfileRefusal(picture.meta.icc, 3), "") << "the intact profile is refused";
    picture.meta.icc[36] = 'x';  // the 'acsp' signature
    EXPECT_NE(PngProfileRefusal(picture.meta.icc, 3), "");

    std::string png;
    ASSERT_NO_THROW(png = EncodePng(picture));
    const Image back = ReadImageBytes(Bytes(png), "the written PNG");
    EXPECT_TRUE(back.meta.icc.empty());
    EXPECT_TRUE(HasChunk(png, "sRGB"));
    EXPECT_EQ(back.samples, picture.samples);

    Image graded = picture;
    const std::vector<std::string> notes = FinishGraded(graded, 3, OutputFormat::kPng);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("tagged sRGB"), std::string::npos) << notes[0];
    // TIFF and JPEG carry any profile as bytes: nothing to say.
    EXPECT_TRUE(FinishGraded(graded, 3, OutputFormat::kTiff).empty());
    EXPECT_TRUE(FinishGraded(graded, 3, OutputFormat::kJpeg).empty());
}

}  // namespace
}  // namespace tonalith::cli
