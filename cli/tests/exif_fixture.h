// A small EXIF block for tests: a TIFF stream whose first directory holds only the orientation.
#pragma once

#include <cstdint>
#include <vector>

namespace tonalith::cli {

inline std::vector<uint8_t> ExifWithOrientation(int orientation, bool bigEndian) {
    const auto v = static_cast<uint8_t>(orientation);
    if (bigEndian)
        return {'M', 'M', 0, 42, 0, 0, 0, 8,  // header, first directory at 8
                0, 1,                         // one entry
                0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, v, 0, 0,  // Orientation, SHORT, 1 value
                0, 0, 0, 0};                  // no next directory
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
}

}  // namespace tonalith::cli
