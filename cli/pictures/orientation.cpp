/*
 * Maps pictures between stored order and the order a viewer shows them in, for EXIF orientations 2
 * to 8. ExifOrientation reads the tag through libexiv2 and falls back to 1. Turned and Unturned
 * each build an output of the right shape with Reshaped, then fill it with Walk. Walk visits every
 * shown pixel and asks StoredAt where that pixel lives in storage, so both directions share one
 * mapping and Unturned exactly undoes Turned.
 */
#include "cli/pictures/orientation.h"

#include <algorithm>
#include <utility>

// libexiv2 0.27's headers still name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace tonalith::cli {
namespace {

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Where the pixel a viewer sees at column x, row y is stored, in a stored picture of width by
// height.
std::pair<int, int> StoredAt(int orientation, int x, int y, int width, int height) {
    switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {y, height - 1 - x};
    case 7: return {width - 1 - y, height - 1 - x};
    case 8: return {width - 1 - y, x};
    default: return {x, y};
    }
}

// Copies every pixel between the shown picture and the stored one, in the direction `toShown`.
void Walk(const Image& from, Image& to, int orientation, bool toShown) {
    // The loops always run over the shown grid and index storage with the stored picture's own
    // sizes, so one StoredAt serves both directions; only the source and target of the copy swap.
    const Image& shown = toShown ? to : from;
    const Image& stored = toShown ? from : to;
    const int channels = from.channels;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const auto [sx, sy] = StoredAt(orientation, x, y, stored.width, stored.height);
            const size_t shownAt = (static_cast<size_t>(y) * shown.width + x) * channels;
            const size_t storedAt = (static_cast<size_t>(sy) * stored.width + sx) * channels;
            const size_t fromAt = toShown ? storedAt : shownAt, toAt = toShown ? shownAt : storedAt;
            std::copy_n(from.samples.begin() + static_cast<std::ptrdiff_t>(fromAt), channels,
                        to.samples.begin() + static_cast<std::ptrdiff_t>(toAt));
        }
}

Image Reshaped(const Image& image, int orientation) {
    Image out;
    out.width = SwapsSides(orientation) ? image.height : image.width;
    out.height = SwapsSides(orientation) ? image.width : image.height;
    out.channels = image.channels;
    out.bitDepth = image.bitDepth;
    out.meta = image.meta;
    // A turn keeps the sample count, so the buffer is sized from the input; only width and height
    // swap, and only for orientations 5 to 8.
    out.samples.resize(image.samples.size());
    return out;
}

}  // namespace

int ExifOrientation(const std::vector<uint8_t>& exif) {
    if (exif.empty()) return 1;
    try {
        // This sets libexiv2's log level for the whole process, so a malformed block is reported
        // only through the exception caught below.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, exif.data(), static_cast<uint32_t>(exif.size()));
        const auto tag = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (tag == data.end() || tag->count() < 1) return 1;
        const long value = tag->toLong(0);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    } catch (const Exiv2::AnyError&) {
        return 1;  // a block libexiv2 cannot read shows as stored
    }
}

Image Turned(const Image& stored, int orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    Image shown = Reshaped(stored, orientation);
    Walk(stored, shown, orientation, true);
    return shown;
}

Image Unturned(const Image& shown, int orientation) {
    if (orientation < 2 || orientation > 8) return shown;
    Image stored = Reshaped(shown, orientation);
    Walk(shown, stored, orientation, false);
    return stored;
}

}  // namespace tonalith::cli
