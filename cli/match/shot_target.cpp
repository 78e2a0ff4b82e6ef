#include "cli/match/shot_target.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/failure.h"

namespace tonalith::cli {
namespace {

// How far the luma transfer goes from unchanged toward the full match of the distributions: the
// pictures' contents differ, and most of what the distributions disagree on is content, not look.
constexpr double kLumaStrength = 0.05;
// Bounds on the transfer's slope: steeper would stretch a few levels into visible steps, flatter
// would merge tones into one.
constexpr double kMinSlope = 0.5, kMaxSlope = 2.0;
// Levels either side averaged into each level of the transfer (a distribution's bumps are content).
constexpr int kLumaSmoothing = 8;
// The white balance is read twice in each picture, from pixels that are likely to be white or
// grey whatever the content (mean chroma over a whole picture is mostly the colour of its subject):
// the brightest kBrightFraction, and the mid to bright pixels whose chroma is near that white's,
// scaled to their luma (the picture's greys, under its cast), each taken per unit of luma. The shift is the difference of the two pictures' neutral casts, carried
// kBalanceStrength of the way, and only as far as the two readings agree on it and as there are
// neutral pixels enough in both pictures: where they disagree, the cast is the subject's colour.
constexpr double kBrightFraction = 0.05;
constexpr double kBalanceStrength = 0.5;
constexpr double kNeutralChroma = 0.06;  // distance from the picture's white, over luma, at most
constexpr double kNeutralLow = 0.2, kNeutralHigh = 0.97;  // luma of the pixels read
constexpr double kNeutralFew = 0.01, kNeutralEnough = 0.05;  // fraction of the picture: none to full trust
// How much of the ratio of the chroma spreads is carried (a subject's colourfulness is content
// too), and the bounds on the scale.
constexpr double kSaturationStrength = 0.1;
constexpr double kMinChromaScale = 0.9, kMaxChromaScale = 1.1;
// A reference whose every pixel is this close to grey (in chroma, 0..0.5 scale) has no colour.
constexpr double kGreyChroma = 2.0 / 255.0;

struct Ycc {
    double y, cb, cr;
};

Ycc ToYcc(const double rgb[3]) {
    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    return {y, (rgb[2] - y) / 1.772, (rgb[0] - y) / 1.402};
}

void FromYcc(const Ycc& c, double rgb[3]) {
    rgb[0] = c.y + 1.402 * c.cr;
    rgb[2] = c.y + 1.772 * c.cb;
    rgb[1] = (c.y - 0.299 * rgb[0] - 0.114 * rgb[2]) / 0.587;
    for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(rgb[i], 0.0, 1.0);
}

void Pixel(const Image& image, size_t i, double rgb[3]) {
    const double scale = image.bitDepth == 8 ? 255.0 : 65535.0;
    const uint16_t* p = &image.samples[i * image.channels];
    for (int c = 0; c < 3; ++c) rgb[c] = p[image.channels <= 2 ? 0 : c] / scale;
}

struct Statistics {
    std::vector<double> lumaCdf = std::vector<double>(256);  // fraction of pixels at or below each level
    double cb = 0, cr = 0;       // mean chroma
    double brightCb = 0, brightCr = 0;  // mean chroma of the brightest kBrightFraction
    double neutralCb = 0, neutralCr = 0;  // the greys' mean chroma per luma, at the bright pixels' luma
    double neutralFraction = 0;           // the fraction of the picture they are
    double spread = 0;           // root mean square distance of chroma from its mean
    double radius = 0;           // mean distance of chroma from grey
    double maximumChroma = 0;
};

Statistics Measure(const Image& image) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    Statistics s;
    std::vector<double> histogram(256);
    std::vector<Ycc> chroma(n);
    for (size_t i = 0; i < n; ++i) {
        double rgb[3];
        Pixel(image, i, rgb);
        chroma[i] = ToYcc(rgb);
        histogram[std::clamp(static_cast<int>(std::lround(chroma[i].y * 255)), 0, 255)] += 1;
        s.cb += chroma[i].cb, s.cr += chroma[i].cr;
        s.maximumChroma = std::max({s.maximumChroma, std::abs(chroma[i].cb), std::abs(chroma[i].cr)});
    }
    s.cb /= static_cast<double>(n), s.cr /= static_cast<double>(n);
    for (const Ycc& c : chroma) s.spread += (c.cb - s.cb) * (c.cb - s.cb) + (c.cr - s.cr) * (c.cr - s.cr);
    s.spread = std::sqrt(s.spread / static_cast<double>(n));
    for (const Ycc& c : chroma) s.radius += std::hypot(c.cb, c.cr);
    s.radius /= static_cast<double>(n);
    double sum = 0;
    for (int v = 0; v < 256; ++v) s.lumaCdf[v] = (sum += histogram[v]) / static_cast<double>(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    const size_t bright = std::max<size_t>(1, static_cast<size_t>(kBrightFraction * static_cast<double>(n)));
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(bright - 1), order.end(),
                     [&](size_t a, size_t b) { return chroma[a].y > chroma[b].y || (chroma[a].y == chroma[b].y && a < b); });
    for (size_t k = 0; k < bright; ++k) s.brightCb += chroma[order[k]].cb, s.brightCr += chroma[order[k]].cr;
    s.brightCb /= static_cast<double>(bright), s.brightCr /= static_cast<double>(bright);
    double brightY = 0;
    for (size_t k = 0; k < bright; ++k) brightY += chroma[order[k]].y;
    brightY /= static_cast<double>(bright);
    size_t neutral = 0;
    for (const Ycc& c : chroma) {
        const double k = brightY > 0 ? c.y / brightY : 0;  // the white's chroma at this luma
        if (c.y >= kNeutralLow && c.y <= kNeutralHigh && std::hypot(c.cb - k * s.brightCb, c.cr - k * s.brightCr) <= kNeutralChroma * c.y)
            s.neutralCb += c.cb / std::max(c.y, 1e-3), s.neutralCr += c.cr / std::max(c.y, 1e-3), ++neutral;
    }
    if (neutral > 0) s.neutralCb *= brightY / static_cast<double>(neutral), s.neutralCr *= brightY / static_cast<double>(neutral);
    s.neutralFraction = static_cast<double>(neutral) / static_cast<double>(n);
    return s;
}

// The luma level of `cdf` below which a fraction `q` of the pixels lie, interpolated, 0..1.
double Quantile(const std::vector<double>& cdf, double q) {
    const auto at = std::lower_bound(cdf.begin(), cdf.end(), q);
    if (at == cdf.end()) return 1;
    const int v = static_cast<int>(at - cdf.begin());
    const double below = v == 0 ? 0 : cdf[v - 1];
    const double within = *at > below ? (q - below) / (*at - below) : 1;
    return std::clamp((v - 0.5 + within) / 255.0, 0.0, 1.0);
}

}  // namespace

ShotTarget::ShotTarget(const Image& shot, const Image& reference, const std::string& referenceName) {
    const Statistics from = Measure(shot), to = Measure(reference);
    if (to.maximumChroma <= kGreyChroma)
        throw Failure(referenceName + ": grey only: it has no colour for a shot to be matched to");

    // Each level to the reference's level at the same rank, taken at the middle of the level's pixels.
    std::array<double, 256> full{};
    for (int v = 0; v < 256; ++v) {
        const double below = v == 0 ? 0 : from.lumaCdf[v - 1];
        full[v] = from.lumaCdf[v] > below ? Quantile(to.lumaCdf, (below + from.lumaCdf[v]) / 2) : -1;
    }
    // Levels the shot lacks are filled from their neighbours, so the transfer stays monotone.
    int last = -1;
    for (int v = 0; v < 256; ++v) {
        if (full[v] < 0) continue;
        for (int u = last + 1; u < v; ++u)
            full[u] = last < 0 ? full[v] - (v - u) / 255.0 : full[last] + (full[v] - full[last]) * (u - last) / (v - last);
        last = v;
    }
    for (int u = last + 1; u < 256; ++u) full[u] = full[last] + (u - last) / 255.0;

    std::array<double, 256> soft{};
    for (int v = 0; v < 256; ++v) {
        double sum = 0;
        int count = 0;
        for (int u = std::max(0, v - kLumaSmoothing); u <= std::min(255, v + kLumaSmoothing); ++u) sum += full[u] - u / 255.0, ++count;
        soft[v] = v / 255.0 + kLumaStrength * sum / count;
    }
    // The slope bounds, applied level to level from the shot's median up and down.
    const int median = static_cast<int>(std::lower_bound(from.lumaCdf.begin(), from.lumaCdf.end(), 0.5) - from.lumaCdf.begin());
    luma_[median] = soft[median];
    for (int v = median + 1; v < 256; ++v)
        luma_[v] = luma_[v - 1] + std::clamp(soft[v] - soft[v - 1], kMinSlope / 255.0, kMaxSlope / 255.0);
    for (int v = median - 1; v >= 0; --v)
        luma_[v] = luma_[v + 1] - std::clamp(soft[v + 1] - soft[v], kMinSlope / 255.0, kMaxSlope / 255.0);
    for (double& y : luma_) y = std::clamp(y, 0.0, 1.0);

    cbCentre_ = from.cb, crCentre_ = from.cr;
    // The two readings of the shift: their agreement is 1 when they are the same and falls to 0
    // as they differ in direction or size.
    const double neutralCb = to.neutralCb - from.neutralCb, neutralCr = to.neutralCr - from.neutralCr;
    const double brightCb = to.brightCb - from.brightCb, brightCr = to.brightCr - from.brightCr;
    const double largest = std::max(neutralCb * neutralCb + neutralCr * neutralCr, brightCb * brightCb + brightCr * brightCr);
    const double agreement = largest > 0 ? std::clamp((neutralCb * brightCb + neutralCr * brightCr) / largest, 0.0, 1.0) : 0;
    const double evidence = std::clamp((std::min(from.neutralFraction, to.neutralFraction) - kNeutralFew) / (kNeutralEnough - kNeutralFew), 0.0, 1.0);
    cbShift_ = kBalanceStrength * agreement * evidence * neutralCb;
    crShift_ = kBalanceStrength * agreement * evidence * neutralCr;
    // Saturation, read twice (the spread about the mean chroma, the mean distance from grey): only
    // a change both readings make in the same direction is taken, the smaller of the two.
    const double spreadRatio = from.spread > 1e-6 ? to.spread / from.spread : 1;
    const double radiusRatio = from.radius > 1e-6 ? to.radius / from.radius : 1;
    const double ratio = (spreadRatio - 1) * (radiusRatio - 1) <= 0 ? 1
                         : std::abs(spreadRatio - 1) < std::abs(radiusRatio - 1) ? spreadRatio : radiusRatio;
    chromaScale_ = std::clamp(1 + kSaturationStrength * (ratio - 1), kMinChromaScale, kMaxChromaScale);
}

void ShotTarget::Map(const double in[3], double out[3]) const {
    Ycc c = ToYcc(in);
    const double level = std::clamp(c.y * 255, 0.0, 255.0);
    const int v = std::min(static_cast<int>(level), 254);
    c.y = luma_[v] + (luma_[v + 1] - luma_[v]) * (level - v);
    c.cb = cbCentre_ + cbShift_ + chromaScale_ * (c.cb - cbCentre_);
    c.cr = crCentre_ + crShift_ + chromaScale_ * (c.cr - crCentre_);
    FromYcc(c, out);
}

Image ShotTarget::Picture(const Image& shot) const {
    Image target;
    target.width = shot.width, target.height = shot.height, target.channels = 3, target.bitDepth = 16;
    const size_t n = static_cast<size_t>(shot.width) * shot.height;
    target.samples.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
        double rgb[3], out[3];
        Pixel(shot, i, rgb);
        Map(rgb, out);
        for (int c = 0; c < 3; ++c) target.samples[i * 3 + c] = static_cast<uint16_t>(std::lround(out[c] * 65535));
    }
    return target;
}

}  // namespace tonalith::cli
