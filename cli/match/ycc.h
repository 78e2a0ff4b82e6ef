// BT.601 luma and colour differences, full range, in doubles: what the match command reads hue,
// chroma and neutral casts in (Y 0..1, Cb and Cr -0.5..0.5).
#pragma once

#include <algorithm>

namespace tonalith::cli {

struct Ycc {
    double y, cb, cr;
};

inline Ycc ToYcc(double r, double g, double b) {
    return {0.299 * r + 0.587 * g + 0.114 * b, -0.168736 * r - 0.331264 * g + 0.5 * b, 0.5 * r - 0.418688 * g - 0.081312 * b};
}

inline Ycc ToYcc(const double rgb[3]) { return ToYcc(rgb[0], rgb[1], rgb[2]); }

// The inverse, as it comes (a colour outside the RGB cube has channels outside 0..1).
inline void FromYccUnclamped(const Ycc& c, double rgb[3]) {
    rgb[0] = c.y + 1.402 * c.cr;
    rgb[2] = c.y + 1.772 * c.cb;
    rgb[1] = (c.y - 0.299 * rgb[0] - 0.114 * rgb[2]) / 0.587;
}

// The inverse, each channel held within 0..1.
inline void FromYcc(const Ycc& c, double rgb[3]) {
    FromYccUnclamped(c, rgb);
    for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(rgb[i], 0.0, 1.0);
}

}  // namespace tonalith::cli
