/*
 * Turns 8-bit or floating sRGB colours into CIELAB through two LittleCMS transforms held by
 * LabConverter, and measures CIEDE2000 between Lab colours. Summarise reduces a list of
 * differences to count, mean, 95th percentile and maximum. PictureDifference ties these together
 * for two pictures of equal size: it brings each to 8-bit RGB, converts both, and summarises the
 * per-pixel differences.
 */
#include "cli/match/colour_difference.h"

#include <algorithm>
#include <cmath>

#include "cli/failure.h"

namespace tonalith::cli {

LabConverter::LabConverter() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    if (srgb && lab) {
        rgb8_ = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        rgbDouble_ = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    // The profiles can be closed once the transforms exist, and they are closed on the failure
    // path as well.
    if (srgb) cmsCloseProfile(srgb);
    if (lab) cmsCloseProfile(lab);
    if (!rgb8_ || !rgbDouble_) {
        // A constructor that throws runs no destructor: release what was made here.
        Release();
        throw Failure("cannot set up the sRGB to Lab conversion");
    }
}

LabConverter::~LabConverter() { Release(); }

void LabConverter::Release() {
    if (rgb8_) cmsDeleteTransform(rgb8_);
    if (rgbDouble_) cmsDeleteTransform(rgbDouble_);
    // Reset to null so that a second call deletes nothing twice.
    rgb8_ = rgbDouble_ = nullptr;
}

void LabConverter::FromRgb8(const uint8_t* rgb, size_t count, cmsCIELab* lab) const {
    // LittleCMS takes a pixel count as a 32-bit number: large pictures go in pieces.
    constexpr size_t kPiece = size_t{1} << 20;
    // A count of 3,000,000 colours goes as 1,048,576, then 1,048,576, then 902,848; the input
    // pointer advances three bytes per colour.
    for (size_t at = 0; at < count; at += kPiece)
        cmsDoTransform(rgb8_, rgb + at * 3, lab + at, static_cast<cmsUInt32Number>(std::min(kPiece, count - at)));
}

void LabConverter::FromRgb(const double* rgb, size_t count, cmsCIELab* lab) const {
    // A copy, so the caller's values stay as they are while out-of-range values are clamped to
    // 0..1.
    std::vector<double> clipped(rgb, rgb + count * 3);
    for (double& v : clipped) v = std::clamp(v, 0.0, 1.0);
    constexpr size_t kPiece = size_t{1} << 20;
    for (size_t at = 0; at < count; at += kPiece)
        cmsDoTransform(rgbDouble_, clipped.data() + at * 3, lab + at, static_cast<cmsUInt32Number>(std::min(kPiece, count - at)));
}

double DeltaE2000(const cmsCIELab& a, const cmsCIELab& b) { return cmsCIE2000DeltaE(&a, &b, 1, 1, 1); }

DifferenceStats Summarise(std::vector<double>& differences) {
    DifferenceStats stats;
    stats.count = differences.size();
    if (differences.empty()) return stats;
    double sum = 0;
    for (double d : differences) {
        sum += d;
        stats.maximum = std::max(stats.maximum, d);
    }
    stats.mean = sum / static_cast<double>(differences.size());
    // The smallest value that at least 95% of the differences do not exceed.
    const size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(differences.size()))) - 1;
    // With 100 differences the rank is 94, the 95th smallest; with one difference it is 0.
    // nth_element puts that value in place without a full sort, which is why the list comes back
    // reordered.
    std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(rank), differences.end());
    stats.p95 = differences[rank];
    return stats;
}

namespace {

std::vector<uint8_t> Rgb8Of(const Image& image) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> rgb(n * 3);
    // Grey, or grey with alpha: the first sample stands for all three channels.
    const bool grey = image.channels <= 2;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = image.samples[i * image.channels + (grey ? 0 : c)];
            // 16-bit samples are scaled with rounding: 65535 gives 255 and 32768 gives 128.
            rgb[i * 3 + c] = static_cast<uint8_t>(image.bitDepth == 8 ? v : (v * 255u + 32767u) / 65535u);
        }
    return rgb;
}

}  // namespace

DifferenceStats PictureDifference(const LabConverter& lab, const Image& a, const Image& b) {
    // Throws before any conversion is done.
    if (a.width != b.width || a.height != b.height) throw Failure("pictures of different sizes cannot be compared");
    const size_t n = static_cast<size_t>(a.width) * a.height;
    std::vector<cmsCIELab> la(n), lb(n);
    lab.FromRgb8(Rgb8Of(a).data(), n, la.data());
    lab.FromRgb8(Rgb8Of(b).data(), n, lb.data());
    std::vector<double> differences(n);
    for (size_t i = 0; i < n; ++i) differences[i] = DeltaE2000(la[i], lb[i]);
    return Summarise(differences);
}

}  // namespace tonalith::cli
