// A picture the way a viewer shows it: EXIF's orientation tag says how the stored rows are to be
// turned or mirrored (1 as stored, 2 mirrored left to right, 3 turned half round, 4 mirrored top
// to bottom, 5 mirrored along the main diagonal, 6 turned a quarter clockwise, 7 mirrored along
// the other diagonal, 8 turned a quarter anticlockwise).
#pragma once

#include <cstdint>
#include <vector>

#include "cli/pictures/image_io.h"

namespace tonalith::cli {

// The orientation an EXIF block gives (1..8); 1 when it gives none, or none of those.
int ExifOrientation(const std::vector<uint8_t>& exif);

// The picture as a viewer shows it under `orientation` (samples only; the metadata, the tag
// included, is copied as it is).
Image Turned(const Image& stored, int orientation);
// Undoes Turned: the picture as stored again, for a picture shown under `orientation`.
Image Unturned(const Image& shown, int orientation);

}  // namespace tonalith::cli
