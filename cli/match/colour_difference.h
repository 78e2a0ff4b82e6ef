// Colour differences as a viewer sees them: sRGB code values to CIELAB through LittleCMS, and
// CIEDE2000 between them (LittleCMS's own formula).
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/pictures/image_io.h"

namespace tonalith::cli {

// sRGB to Lab (D50, as ICC profiles meet). The transforms keep no cache, so one converter may
// serve several threads at once.
class LabConverter {
public:
    LabConverter();
    ~LabConverter();
    LabConverter(const LabConverter&) = delete;
    LabConverter& operator=(const LabConverter&) = delete;

    // `count` colours of 8-bit R, G, B.
    void FromRgb8(const uint8_t* rgb, size_t count, cmsCIELab* lab) const;
    // `count` colours of R, G, B in 0..1 (values outside are clipped).
    void FromRgb(const double* rgb, size_t count, cmsCIELab* lab) const;

private:
    void Release();
    cmsHTRANSFORM rgb8_ = nullptr;
    cmsHTRANSFORM rgbDouble_ = nullptr;
};

double DeltaE2000(const cmsCIELab& a, const cmsCIELab& b);

struct DifferenceStats {
    double mean = 0;
    double p95 = 0;      // the 95th percentile
    double maximum = 0;
    size_t count = 0;
};
// Summarises a list of differences (the list is reordered).
DifferenceStats Summarise(std::vector<double>& differences);
// Between two pictures of the same size, pixel by pixel, in 8-bit sRGB terms (16-bit samples are
// brought to 8 bits, grey counts as RGB).
DifferenceStats PictureDifference(const LabConverter& lab, const Image& a, const Image& b);

}  // namespace tonalith::cli
