#include "cli/match/shot_target.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/failure.h"
#include "cli/match/ycc.h"

namespace tonalith::cli {
namespace {

// Pixels read per picture at most: every k-th row and column, so that a large picture costs no
// more than a small one and every picture is read the same way.
constexpr size_t kMaxSamples = 250000;
// The luma percentiles the tone transfer moves, and the bounds on its slope: steeper would
// stretch a few levels into visible steps, flatter would merge tones into one.
constexpr std::array<double, 9> kLumaRanks = {0.01, 0.05, 0.15, 0.3, 0.5, 0.7, 0.85, 0.95, 0.99};
constexpr double kMinSlope = 0.5, kMaxSlope = 2.0;
// The neutral cast is read in three bands of luma (shadows, mid-tones, highlights), each from the
// pixels nearest grey: those within a radius of the band's cast (per unit of luma), found by
// narrowing the radius from loose to tight about the mean of what the last one kept, so that a
// coloured subject is rejected as an outlier and a cast of any usual size is still found.
constexpr std::array<double, ShotTarget::kBands + 1> kBandEdges = {0.06, 0.35, 0.65, 0.97};
constexpr std::array<double, 4> kNeutralRadii = {0.25, 0.12, 0.06, 0.03};
constexpr double kNeutralFew = 0.005, kNeutralEnough = 0.03;  // fraction of the picture: none to full trust
// The chroma percentiles the saturation is read from (distance from the picture's neutral), and
// the bounds on the scale.
constexpr std::array<double, 3> kChromaRanks = {0.5, 0.75, 0.9};
constexpr double kMinChromaScale = 0.7, kMaxChromaScale = 1.4;
// How far the halves' readings may scatter about the whole pictures' before a move is taken at
// less than its full size: the move is kept in the proportion m² / (m² + kScatter·s²), m the
// move and s the root mean square of the halves' differences from it.
constexpr double kScatter = 1.0;
// What a look usually moves each statistic by at most: a luma percentile (0..1), a neutral cast
// (chroma per unit of luma), a chroma percentile (natural log of its ratio). A difference past it
// is kept less and less (in the proportion 1 / (1 + (m / usual)^4)): it is far likelier content.
constexpr double kUsualLuma = 0.12, kUsualCast = 0.15, kUsualSaturation = 0.4;
// The pictures are taken for the same scene as far as the median of (m / usual)^2 over every
// statistic stays under this; past it every move fades (as 1 / (1 + (median / kSameScene)^6)).
// Two frames of one clip or two crops of one photo stay well under it; unrelated photos are
// mostly well over it, as what they disagree on is their content.
constexpr double kSameScene = 0.8;
// Between pictures of different content, what their statistics disagree on is mostly content;
// the look is then read from the reference alone, as its departure from what natural pictures do.
// Its white point (each channel's kWhiteRank percentile over the pixels none of whose channels
// reach kClipped, as chroma per unit of luma) lies near kNaturalWhite in natural pictures (a
// little warm: wood, skin, late light), scattered about it by about kNaturalSpread. A departure d
// common to the reference's readings is kept in the proportion d² / (d² + spread² +
// kWhiteScatter·s²), s how far its halves' white points scatter about the whole's (a white point
// that changes from half to half is a lamp, a flame, a sky: content), and again in the proportion
// spread² / (spread² + t²), t the shot's own departure: a shot whose white is far from natural
// says that white points mislead between these pictures.
constexpr double kWhiteRank = 0.99, kClipped = 0.98;
constexpr double kNaturalWhiteCb = -0.02, kNaturalWhiteCr = 0.045, kNaturalSpread = 0.12;
constexpr double kWhiteScatter = 3.0;
// How far two pictures' white points may differ by chance (chroma per unit of luma): a difference
// of about this size says little about which way a look moved the whites.
constexpr double kWhiteNoise = 0.02;
// A reference whose every pixel is this close to grey (in chroma, 0..0.5 scale) has no colour.
constexpr double kGreyChroma = 2.0 / 255.0;

void Pixel(const Image& image, size_t i, double rgb[3]) {
    const double scale = image.bitDepth == 8 ? 255.0 : 65535.0;
    const uint16_t* p = &image.samples[i * image.channels];
    for (int c = 0; c < 3; ++c) rgb[c] = p[image.channels <= 2 ? 0 : c] / scale;
}

// The value below which a fraction `q` of the sorted `values` lie.
double Percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const size_t i = static_cast<size_t>(at);
    if (i + 1 >= sorted.size()) return sorted.back();
    return sorted[i] + (sorted[i + 1] - sorted[i]) * (at - static_cast<double>(i));
}

int BandOf(double y) {
    for (int b = 0; b < ShotTarget::kBands; ++b)
        if (y >= kBandEdges[b] && y < kBandEdges[b + 1]) return b;
    return -1;
}

// The statistics of one part of a picture.
struct Reading {
    std::array<double, kLumaRanks.size()> luma{};
    std::array<double, ShotTarget::kBands> castCb{}, castCr{};  // per unit of luma
    std::array<double, ShotTarget::kBands> neutral{};           // the fraction of the part its greys are
    std::array<double, kChromaRanks.size()> chroma{};           // log of the distance from the neutral
    // The white point: each channel's kWhiteRank percentile over the pixels none of whose
    // channels is clipped, as chroma per unit of luma; NaN where too few pixels are left.
    double whiteCb = NAN, whiteCr = NAN;
};

// The neutral cast per unit of luma at `y`, from a reading's bands: constant beyond the bands'
// middles, straight between them.
double CastAt(const std::array<double, ShotTarget::kBands>& perBand, double y) {
    const auto middle = [](int b) { return (kBandEdges[b] + kBandEdges[b + 1]) / 2; };
    if (y <= middle(0)) return perBand[0];
    for (int b = 0; b + 1 < ShotTarget::kBands; ++b)
        if (y <= middle(b + 1)) return perBand[b] + (perBand[b + 1] - perBand[b]) * (y - middle(b)) / (middle(b + 1) - middle(b));
    return perBand[ShotTarget::kBands - 1];
}

Reading Read(const std::vector<Ycc>& pixels) {
    Reading r;
    std::vector<double> luma;
    luma.reserve(pixels.size());
    for (const Ycc& c : pixels) luma.push_back(c.y);
    std::sort(luma.begin(), luma.end());
    for (size_t k = 0; k < kLumaRanks.size(); ++k) r.luma[k] = Percentile(luma, kLumaRanks[k]);

    for (int b = 0; b < ShotTarget::kBands; ++b) {
        double cb = 0, cr = 0;
        size_t kept = 0;
        for (double radius : kNeutralRadii) {
            double sumCb = 0, sumCr = 0;
            kept = 0;
            for (const Ycc& c : pixels) {
                if (BandOf(c.y) != b) continue;
                const double pcb = c.cb / c.y, pcr = c.cr / c.y;
                if (std::hypot(pcb - cb, pcr - cr) <= radius) sumCb += pcb, sumCr += pcr, ++kept;
            }
            if (kept == 0) break;
            cb = sumCb / static_cast<double>(kept), cr = sumCr / static_cast<double>(kept);
        }
        r.castCb[b] = cb, r.castCr[b] = cr;
        r.neutral[b] = pixels.empty() ? 0 : static_cast<double>(kept) / static_cast<double>(pixels.size());
    }

    {  // the white point
        std::array<std::vector<double>, 3> channels;
        for (const Ycc& c : pixels) {
            double rgb[3];
            FromYcc(c, rgb);
            if (std::max({rgb[0], rgb[1], rgb[2]}) < kClipped && c.y >= kBandEdges.front())
                for (int k = 0; k < 3; ++k) channels[k].push_back(rgb[k]);
        }
        double white[3];
        for (int k = 0; k < 3; ++k) {
            std::sort(channels[k].begin(), channels[k].end());
            white[k] = Percentile(channels[k], kWhiteRank);
        }
        const Ycc w = ToYcc(white);
        const bool enough = channels[0].size() >= 100 && w.y > kBandEdges.front();
        r.whiteCb = enough ? w.cb / w.y : NAN;
        r.whiteCr = enough ? w.cr / w.y : NAN;
    }

    std::vector<double> distance;
    distance.reserve(pixels.size());
    for (const Ycc& c : pixels)
        if (c.y >= kBandEdges.front() && c.y <= kBandEdges.back())
            distance.push_back(std::hypot(c.cb - c.y * CastAt(r.castCb, c.y), c.cr - c.y * CastAt(r.castCr, c.y)));
    std::sort(distance.begin(), distance.end());
    for (size_t k = 0; k < kChromaRanks.size(); ++k) r.chroma[k] = std::log(std::max(Percentile(distance, kChromaRanks[k]), 1e-4));
    return r;
}

// A picture read whole (first) and by halves: top, bottom, left, right.
struct Readings {
    std::vector<Reading> parts;
    double maximumChroma = 0;
};

Readings ReadPicture(const Image& image) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n) / kMaxSamples))));
    Readings readings;
    for (size_t i = 0; i < n; ++i) {  // every pixel: one coloured pixel is colour
        double rgb[3];
        Pixel(image, i, rgb);
        const Ycc c = ToYcc(rgb);
        readings.maximumChroma = std::max({readings.maximumChroma, std::abs(c.cb), std::abs(c.cr)});
    }
    std::vector<Ycc> whole, top, bottom, left, right;
    for (int y = 0; y < image.height; y += step)
        for (int x = 0; x < image.width; x += step) {
            double rgb[3];
            Pixel(image, static_cast<size_t>(y) * image.width + x, rgb);
            const Ycc c = ToYcc(rgb);
            whole.push_back(c);
            (2 * y < image.height ? top : bottom).push_back(c);
            (2 * x < image.width ? left : right).push_back(c);
        }
    for (const auto* part : {&whole, &top, &bottom, &left, &right}) readings.parts.push_back(Read(part->empty() ? whole : *part));
    return readings;
}

// One statistic's move from the shot to the reference and how unusual its size is for a look.
struct Move {
    double size = 0;     // the move the halves support
    double unusual = 0;  // (whole pictures' difference / a usual look's)^2
};

// The move from the shot's statistic to the reference's that the readings support: the whole
// pictures' difference, kept in the proportion m² / (m² + kScatter·s²), where s is how far the
// differences between each half of one picture and the other whole picture scatter about it,
// and less again as it grows past what a look usually moves it (`usual`): a difference far larger
// is the pictures' content. `value` gives a reading's statistic, or NaN where the reading has none.
template <typename Value>
Move Supported(const Readings& shot, const Readings& reference, double usual, Value value) {
    const double whole = value(reference.parts[0]) - value(shot.parts[0]);
    if (!std::isfinite(whole)) return {0, NAN};
    double scatter = 0;
    int count = 0;
    for (size_t h = 1; h < shot.parts.size(); ++h)
        for (const double d : {value(reference.parts[0]) - value(shot.parts[h]), value(reference.parts[h]) - value(shot.parts[0])})
            if (std::isfinite(d)) scatter += (d - whole) * (d - whole), ++count;
    if (count == 0) return {0, NAN};
    scatter /= count;
    const double unusual = (whole / usual) * (whole / usual);
    return {whole * whole * whole / (whole * whole + kScatter * scatter + 1e-12) / (1 + unusual * unusual), unusual};
}

// The cast a look gives the reference's white, per unit of luma (Cb, Cr): per component, the
// reference's readings (whole and halves) less the natural white, the one furthest from their
// median dropped (one half may hold what the others do not); where the rest depart the same way,
// the least of their departures, otherwise none. Then kept as far as the evidence supports (above).
std::pair<double, double> LookCast(const Readings& shot, const Readings& reference) {
    double d[2] = {0, 0};
    for (const bool cr : {false, true}) {
        std::vector<double> v;
        for (const Reading& part : reference.parts) {
            const double x = cr ? part.whiteCr - kNaturalWhiteCr : part.whiteCb - kNaturalWhiteCb;
            if (std::isfinite(x)) v.push_back(x);
        }
        if (v.size() < 3) continue;
        std::sort(v.begin(), v.end());
        const double median = Percentile(v, 0.5);
        v.erase(std::abs(v.front() - median) > std::abs(v.back() - median) ? v.begin() : v.end() - 1);
        if (v.front() > 0) d[cr] = v.front();
        if (v.back() < 0) d[cr] = v.back();
    }
    const Reading& whole = reference.parts[0];
    double scatter = 0;
    int halves = 0;
    for (size_t h = 1; h < reference.parts.size(); ++h) {
        const Reading& half = reference.parts[h];
        if (!std::isfinite(half.whiteCb) || !std::isfinite(whole.whiteCb)) continue;
        scatter += (half.whiteCb - whole.whiteCb) * (half.whiteCb - whole.whiteCb) + (half.whiteCr - whole.whiteCr) * (half.whiteCr - whole.whiteCr);
        ++halves;
    }
    if (halves > 0) scatter /= halves;
    const double tCb = shot.parts[0].whiteCb - kNaturalWhiteCb, tCr = shot.parts[0].whiteCr - kNaturalWhiteCr;
    const double shotDeparture = std::isfinite(tCb) && std::isfinite(tCr) ? tCb * tCb + tCr * tCr : INFINITY;
    const double spread = kNaturalSpread * kNaturalSpread, m = d[0] * d[0] + d[1] * d[1];
    const double keep = m / (m + spread + kWhiteScatter * scatter + 1e-12) * spread / (spread + shotDeparture);
    return {keep * d[0], keep * d[1]};
}

}  // namespace

ShotTarget::ShotTarget(const Image& shot, const Image& reference, const std::string& referenceName) {
    const Readings from = ReadPicture(shot), to = ReadPicture(reference);
    if (to.maximumChroma <= kGreyChroma)
        throw Failure(referenceName + ": grey only: it has no colour for a shot to be matched to");

    // Every statistic's move first: how unusual the moves are as a whole tells how far the
    // pictures are the same scene, and every move is kept only in that proportion.
    std::vector<Move> moves;
    for (size_t k = 0; k < kLumaRanks.size(); ++k)
        moves.push_back(Supported(from, to, kUsualLuma, [k](const Reading& r) { return r.luma[k]; }));
    for (int b = 0; b < kBands; ++b)
        for (const bool cr : {false, true})
            moves.push_back(Supported(from, to, kUsualCast, [b, cr](const Reading& r) {
                return r.neutral[b] < kNeutralFew ? NAN : cr ? r.castCr[b] : r.castCb[b];
            }));
    for (size_t k = 0; k < kChromaRanks.size(); ++k)
        moves.push_back(Supported(from, to, kUsualSaturation, [k](const Reading& r) { return r.chroma[k]; }));
    std::vector<double> unusual;
    for (const Move& m : moves)
        if (std::isfinite(m.unusual)) unusual.push_back(m.unusual);
    std::sort(unusual.begin(), unusual.end());
    const double sameScene = 1 / (1 + std::pow(Percentile(unusual, 0.5) / kSameScene, 6));
    size_t next = 0;

    // Tone: the shot's percentiles moved, joined by straight lines to black and white, then held
    // within the slope bounds from the shot's median up and down.
    std::vector<std::pair<double, double>> points = {{0, 0}};
    for (size_t k = 0; k < kLumaRanks.size(); ++k) {
        const double x = from.parts[0].luma[k], move = sameScene * moves[next++].size;
        if (x <= points.back().first + 1e-6 || x >= 1) continue;
        points.push_back({x, x + move});
    }
    points.push_back({1, 1});
    std::array<double, 256> soft{};
    size_t segment = 0;
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        while (segment + 2 < points.size() && x > points[segment + 1].first) ++segment;
        const auto& [x0, y0] = points[segment];
        const auto& [x1, y1] = points[segment + 1];
        soft[v] = y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    const int median = std::clamp(static_cast<int>(std::lround(from.parts[0].luma[kLumaRanks.size() / 2] * 255)), 0, 255);
    luma_[median] = soft[median];
    for (int v = median + 1; v < 256; ++v)
        luma_[v] = luma_[v - 1] + std::clamp(soft[v] - soft[v - 1], kMinSlope / 255.0, kMaxSlope / 255.0);
    for (int v = median - 1; v >= 0; --v)
        luma_[v] = luma_[v + 1] - std::clamp(soft[v + 1] - soft[v], kMinSlope / 255.0, kMaxSlope / 255.0);
    for (double& y : luma_) y = std::clamp(y, 0.0, 1.0);

    // The look the reference carries whatever its content, as far as the pictures are not the
    // same scene: its white's cast as gains on R, G and B that take white there, the brightest
    // channel kept (a warming look dims blue, it does not brighten red).
    {
        const auto [lookCb, lookCr] = LookCast(from, to);
        double white[3];
        FromYccUnclamped({1, lookCb, lookCr}, white);
        const double brightest = std::max({white[0], white[1], white[2]});
        for (int k = 0; k < 3; ++k) gains_[k] = std::pow(std::max(white[k], 0.05) / brightest, 1 - sameScene);
    }

    // White balance: per band, the difference of the two neutral casts, only where both pictures
    // have greys enough in that band (a half without them gives no reading), and less as it
    // points against the move of the white points: a look moves whites and greys alike, so greys
    // that move the other way are other things, content.
    const double whiteCb = to.parts[0].whiteCb - from.parts[0].whiteCb, whiteCr = to.parts[0].whiteCr - from.parts[0].whiteCr;
    for (int b = 0; b < kBands; ++b) {
        castCb_[b] = from.parts[0].castCb[b], castCr_[b] = from.parts[0].castCr[b];
        const double trust = std::clamp((std::min(from.parts[0].neutral[b], to.parts[0].neutral[b]) - kNeutralFew) / (kNeutralEnough - kNeutralFew), 0.0, 1.0);
        const double moveCb = moves[next++].size, moveCr = moves[next++].size;
        const double white = whiteCb * whiteCb + whiteCr * whiteCr;
        double against = 0;
        if (std::isfinite(white) && white > 0 && (moveCb != 0 || moveCr != 0)) {
            const double cosine = (moveCb * whiteCb + moveCr * whiteCr) / std::sqrt((moveCb * moveCb + moveCr * moveCr) * white);
            against = std::max(0.0, -cosine) * white / (white + kWhiteNoise * kWhiteNoise);
        }
        shiftCb_[b] = sameScene * trust * moveCb * (1 - against);
        shiftCr_[b] = sameScene * trust * moveCr * (1 - against);
    }
    // Saturation: the mean of the chroma percentiles' moves, as a scale.
    double logScale = 0;
    for (size_t k = 0; k < kChromaRanks.size(); ++k) logScale += sameScene * moves[next++].size;
    chromaScale_ = std::clamp(std::exp(logScale / static_cast<double>(kChromaRanks.size())), kMinChromaScale, kMaxChromaScale);
}

void ShotTarget::Map(const double in[3], double out[3]) const {
    Ycc c = ToYcc(in);
    const double level = std::clamp(c.y * 255, 0.0, 255.0);
    const int v = std::min(static_cast<int>(level), 254);
    const double y = luma_[v] + (luma_[v + 1] - luma_[v]) * (level - v);
    // The chroma about the shot's neutral at this luma, scaled, then put about the reference's
    // neutral at the new luma.
    const double cb = c.cb - c.y * CastAt(castCb_, c.y), cr = c.cr - c.y * CastAt(castCr_, c.y);
    c.cb = y * (CastAt(castCb_, y) + CastAt(shiftCb_, y)) + chromaScale_ * cb;
    c.cr = y * (CastAt(castCr_, y) + CastAt(shiftCr_, y)) + chromaScale_ * cr;
    c.y = y;
    FromYcc(c, out);
    for (int k = 0; k < 3; ++k) out[k] *= gains_[k];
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
