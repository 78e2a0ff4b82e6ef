// Pictures turned the way a viewer shows them under each EXIF orientation, and back.
#include "cli/pictures/orientation.h"

#include <gtest/gtest.h>

#include "cli/tests/exif_fixture.h"

namespace tonalith::cli {
namespace {

// A 3x2 picture whose every pixel is its own number (grey, one channel).
Image Numbered() {
    Image image;
    image.width = 3;
    image.height = 2;
    image.channels = 1;
    image.samples = {0, 1, 2, 3, 4, 5};
    return image;
}

// EXIF's own description of each orientation: where a viewer sees the stored picture's first
// row start and end (its first pixel, and the last of that row), as corners of what is shown.
enum Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };
struct OrientationCase {
    int orientation;
    Corner firstPixel, endOfFirstRow;
};
constexpr OrientationCase kOrientations[] = {
    {1, kTopLeft, kTopRight},    {2, kTopRight, kTopLeft},       {3, kBottomRight, kBottomLeft},
    {4, kBottomLeft, kBottomRight}, {5, kTopLeft, kBottomLeft}, {6, kTopRight, kBottomRight},
    {7, kBottomRight, kTopRight}, {8, kBottomLeft, kTopLeft},
};

uint16_t At(const Image& image, Corner corner) {
    const int x = corner == kTopRight || corner == kBottomRight ? image.width - 1 : 0;
    const int y = corner == kBottomLeft || corner == kBottomRight ? image.height - 1 : 0;
    return image.At(x, y, 0);
}

TEST(Orientation, EachTagTurnsThePictureAsAViewerShowsItAndBack) {
    const Image stored = Numbered();
    for (const auto& c : kOrientations) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const Image shown = Turned(stored, c.orientation);
        const bool sideways = c.orientation >= 5;
        EXPECT_EQ(shown.width, sideways ? 2 : 3);
        EXPECT_EQ(shown.height, sideways ? 3 : 2);
        EXPECT_EQ(At(shown, c.firstPixel), 0);
        EXPECT_EQ(At(shown, c.endOfFirstRow), 2);
        const Image back = Unturned(shown, c.orientation);
        EXPECT_EQ(back.width, 3);
        EXPECT_EQ(back.height, 2);
        EXPECT_EQ(back.samples, stored.samples);
    }
}

TEST(Orientation, EverySampleOfEveryChannelTravels) {
    Image stored;
    stored.width = 5;
    stored.height = 4;
    stored.channels = 4;
    stored.bitDepth = 16;
    for (int i = 0; i < 5 * 4 * 4; ++i) stored.samples.push_back(static_cast<uint16_t>(i * 811));
    for (int o = 1; o <= 8; ++o) {
        const Image shown = Turned(stored, o);
        EXPECT_EQ(shown.bitDepth, 16);
        EXPECT_EQ(Unturned(shown, o).samples, stored.samples) << o;
        // A pixel travels whole: its four channels stay together.
        for (size_t i = 0; i < shown.samples.size(); i += 4)
            for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(shown.samples[i + ch], shown.samples[i] + ch * 811) << o;
    }
}

TEST(Orientation, TheTagIsReadFromTheExifBlock) {
    for (int o = 1; o <= 8; ++o) {
        EXPECT_EQ(ExifOrientation(ExifWithOrientation(o, false)), o);
        EXPECT_EQ(ExifOrientation(ExifWithOrientation(o, true)), o) << "big-endian";
    }
    EXPECT_EQ(ExifOrientation({}), 1);
    EXPECT_EQ(ExifOrientation(ExifWithOrientation(0, false)), 1);
    EXPECT_EQ(ExifOrientation(ExifWithOrientation(9, false)), 1);
    const std::vector<uint8_t> junk = {'I', 'I', 42, 0, 200, 0, 0, 0, 1};
    EXPECT_EQ(ExifOrientation(junk), 1);
}

}  // namespace
}  // namespace tonalith::cli
