#include "cli/match/chain_fitter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>

#include "cli/chain/models.h"
#include "cli/match/ycc.h"
#include "curves/shaping.h"

namespace tonalith::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The first step of the polish, in track units: about a tenth of a slider.
constexpr int kFirstStep = 32;
constexpr int kNearStep = 8;
// Random starts place tracks within this far of their default.
constexpr int32_t kStartSpread = 96;
// Starts tried for a stage: on the grey ramp (cheap), and on the coarse colours.
constexpr int kCurveStarts = 6;
constexpr int kStageStarts = 1;
// Colours a new stage is first fitted on, and structures are compared on, before the whole set.
constexpr size_t kCoarseColours = 512;
constexpr size_t kSearchColours = 2048;
// Structures of each length carried on to the next.
constexpr size_t kBeamWidth = 2;
// ... and at most this many sequences of models among all those carried on.
constexpr size_t kBeamSequences = 4;
// Restarts of the final polish, from the result shaken by up to this much per track.
constexpr int kRestarts = 1;
constexpr int32_t kShake = 12;
// The share of colours, spread over every level, that a curve is fitted as if it kept as
// they are.
constexpr double kCurvePrior = 0.005;
// The share of the time the structure search may take.
constexpr double kSearchShare = 0.5;
// Cells per side of the colour cube when colours are held out.
constexpr int kHoldOutCells = 8;
// A stage is kept only when it lowers the held-out error by this share and this much.
constexpr double kStageGainShare = 0.03;
constexpr double kStageGainAbsolute = 0.02;

struct Slot {
    size_t stage;
    int track;
};

// HSV's hue-selective tracks: the hue stretch (reference, lower, upper) and the hue window with
// the saturation factor inside it. They act on a few hues only, a search from the defaults
// rarely finds them, and every HSV step costs a rebuild of the stage's tables: they are polished
// only in a stage that already uses them (one given with --start, or a seeded hue window).
constexpr int kHsvHueTracks[] = {1, 2, 3, 8, 9, 10, 11};

bool Searched(const Stage& stage, int track) {
    if (TrackMeaning(stage.model, track).empty()) return false;
    if (stage.model != kHsv) return true;
    bool hueSelective = false;
    for (int t : kHsvHueTracks) hueSelective |= stage.tracks[t] != 0;
    return hueSelective || std::find(std::begin(kHsvHueTracks), std::end(kHsvHueTracks), track) == std::end(kHsvHueTracks);
}

// The tracks of the stages from `firstStage` on that the fit moves (HSV stages' only `withHsv`).
std::vector<Slot> Slots(const Chain& chain, size_t firstStage, bool withHsv = true) {
    std::vector<Slot> slots;
    for (size_t s = firstStage; s < chain.stages.size(); ++s)
        for (int t = 0; t < kTracks && (withHsv || chain.stages[s].model != kHsv); ++t)
            if (Searched(chain.stages[s], t)) slots.push_back({s, t});
    return slots;
}

// The hue window's tracks of stage `stage` (an HSV stage) with its saturation stretch: what a
// hue-window seed sets.
std::vector<Slot> HueSlots(size_t stage) {
    std::vector<Slot> slots;
    for (int t : {6, 8, 9, 10, 11}) slots.push_back({stage, t});
    return slots;
}

double MovePenalty(const Chain& chain) {
    double moved = 0;
    for (const Stage& stage : chain.stages)
        for (int32_t value : stage.tracks) moved += std::abs(value);
    return kMovePenalty * moved / 256.0;
}

// Where a look's change of saturation is concentrated, read from the colours themselves: each
// colour's hue and chroma before and after (BT.601 Cb and Cr, the hue measured from the Cb axis
// toward Cr as the HSV model measures it), gathered in bins of hue. What the bins share (their
// median) is a global move, seeding H(offs) and S(upper); a run of neighbouring bins whose
// saturation ratio departs from it the same way is a hue-selective one, and seeds the hue window
// on that run with the run's ratio. A search from the HSV defaults does not find the window: it
// does nothing until its centre, width and strength are all near. (A hue turn confined to some
// hues is not seeded: the model's hue stretch turns every hue, more the further round the circle
// from its reference, so a turn fitted on the hues a picture has carries to all the others.)
constexpr int kHueBins = 36;                  // ten degrees each
constexpr double kSeedMinChroma = 0.04;       // greyer colours have no hue worth reading
constexpr double kSaturationDeparture = 0.08; // of the log chroma ratio: about 8%
constexpr double kRunShare = 0.4;             // a run holds bins departing by this share of its peak
constexpr int32_t kSeedSlope = 20;            // degrees of fade on each side of a seeded window

struct HueBinRun {
    int first = 0, length = 0;  // bins, counted up the hue circle (wrapping)
    double mean = 0;            // the departure over the run, weighted by colours
};

double WrapDegrees180(double d) {
    while (d > 180) d -= 360;
    while (d <= -180) d += 360;
    return d;
}

// The strongest run of bins whose departure has the same sign and at least kRunShare of the
// peak's, around the bin whose departure, weighted by the square root of its colours, is largest.
std::optional<HueBinRun> StrongestRun(const std::array<double, kHueBins>& departure, const std::array<double, kHueBins>& count,
                                      double threshold) {
    int peak = -1;
    double peakWeight = 0;
    for (int b = 0; b < kHueBins; ++b) {
        const double w = std::abs(departure[b]) * std::sqrt(count[b]);
        if (std::abs(departure[b]) > threshold && w > peakWeight) peak = b, peakWeight = w;
    }
    if (peak < 0) return std::nullopt;
    const double bar = kRunShare * departure[peak];
    const auto holds = [&](int b) { return count[b] > 0 && departure[b] * bar > bar * bar; };
    int first = peak, length = 1;
    while (length < kHueBins && holds((first + kHueBins - 1) % kHueBins)) first = (first + kHueBins - 1) % kHueBins, ++length;
    while (length < kHueBins && holds((first + length) % kHueBins)) ++length;
    HueBinRun run{first, length, 0};
    double weight = 0;
    for (int k = 0; k < length; ++k) {
        const int b = (first + k) % kHueBins;
        run.mean += departure[b] * count[b], weight += count[b];
    }
    run.mean /= weight;
    return run;
}

// A colour's hue in degrees (0 on the Cb axis, 90 on Cr) and its chroma, from BT.601 Cb and Cr.
std::pair<double, double> HueAndChroma(double r, double g, double b) {
    const Ycc c = ToYcc(r, g, b);
    double hue = std::atan2(c.cr, c.cb) * 180 / std::numbers::pi;
    if (hue < 0) hue += 360;
    return {hue, std::hypot(c.cb, c.cr)};
}

// HSV stages seeded from how `colours` (inputs to targets) change hue and saturation.
struct HueSeeds {
    Stage global{kHsv, {}};     // the global turn and saturation ratio alone
    std::vector<Stage> local;  // with a hue window where the change departs from it
};

HueSeeds SeedHsvStages(const ColourSet& colours) {
    std::array<double, kHueBins> count{}, ratio{}, shift{};
    for (size_t i = 0; i < colours.size(); ++i) {
        const auto [hueIn, chromaIn] =
            HueAndChroma(colours.input[i * 3] / 255.0, colours.input[i * 3 + 1] / 255.0, colours.input[i * 3 + 2] / 255.0);
        const auto [hueOut, chromaOut] = HueAndChroma(colours.target[i * 3], colours.target[i * 3 + 1], colours.target[i * 3 + 2]);
        if (chromaIn < kSeedMinChroma || chromaOut < 1e-3) continue;
        const int bin = std::min(kHueBins - 1, static_cast<int>(hueIn * kHueBins / 360));
        count[bin] += 1;
        ratio[bin] += std::log(chromaOut / chromaIn);
        shift[bin] += WrapDegrees180(hueOut - hueIn);
    }
    double total = 0;
    for (double c : count) total += c;
    // A bin of a handful of colours says little; it takes no part.
    const double enough = std::max(8.0, total / 400);
    std::vector<int> used;
    for (int b = 0; b < kHueBins; ++b) {
        if (count[b] < enough) {
            count[b] = 0;
            continue;
        }
        ratio[b] /= count[b], shift[b] /= count[b];
        used.push_back(b);
    }
    HueSeeds seeds;
    if (used.empty()) return seeds;
    const auto median = [&](const std::array<double, kHueBins>& value) {
        std::vector<int> order = used;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return value[a] < value[b] || (value[a] == value[b] && a < b); });
        double weight = 0, half = 0;
        for (int b : order) half += count[b] / 2;
        for (int b : order)
            if ((weight += count[b]) >= half) return value[b];
        return value[order.back()];
    };
    const double globalRatio = median(ratio), globalShift = median(shift);
    std::array<double, kHueBins> ratioDeparture{};
    for (int b : used) ratioDeparture[b] = ratio[b] - globalRatio;
    const std::optional<HueBinRun> saturationRun = StrongestRun(ratioDeparture, count, kSaturationDeparture);

    const auto track = [](double value, int t) {
        const TrackRange range = ModelRange(kHsv, t);
        return std::clamp(static_cast<int32_t>(std::lround(value)), range.low, range.high);
    };
    constexpr double kStretchScale = 1.99;
    Stage& global = seeds.global;
    global.tracks[0] = track(globalShift, 0);  // H(offs)
    // S(upper) scales saturation by 1023 / (1023 - 1.99 x S(upper)).
    global.tracks[6] = track(1023 * (1 - std::exp(-globalRatio)) / kStretchScale, 6);
    // The window seed leaves hue alone: a global turn fitted on the hues a picture has would turn
    // every other hue too.
    Stage window{kHsv, {}};
    window.tracks[6] = global.tracks[6];
    if (saturationRun) {
        const double halfSpan = saturationRun->length * 360.0 / kHueBins / 2;
        double centre = saturationRun->first * 360.0 / kHueBins + halfSpan;
        if (centre >= 360) centre -= 360;
        window.tracks[8] = track(256 * (std::exp(saturationRun->mean) - 1), 8);  // S(con2)
        window.tracks[9] = track(centre, 9);
        window.tracks[10] = track(std::max(0.0, halfSpan - kSeedSlope / 2.0), 10);
        window.tracks[11] = kSeedSlope;
        seeds.local.push_back(window);
    }
    return seeds;
}

// The saturation tracks of an HSV stage (S(offs), S(lower), S(upper), S(gamm)) fitted to how
// the colours' chroma maps: each colour's chroma before and after on the model's saturation
// scale, the mean after gathered per level before, and the model's own saturation curve fitted
// to those means. Only a seed, so a search from the defaults need not find which of the curve's
// shapes bends like the look's (a gamma and a stretch of the upper end look alike to one track
// at a time); the fit then judges it through the plug-in.
constexpr int kSaturationBins = 64;
// The model's saturation per unit of BT.601 chroma: the host's 12-bit chroma (4095 per unit),
// quartered, on the scale where radius 724 is 1023.
constexpr double kSaturationPerChroma = 4095.0 / 4 * 1023.0 / 724.0;

double SaturationLevel(const int32_t tracks[4], double s) {
    // As the HSV builder makes the level of saturation `s` (tracks: offset, lower, upper, gamma).
    const double gamma = GammaTerm(s, GammaExponent(tracks[3]), 1023.0, kInverse1023);
    const double stretch = StretchTerm(s, 1.99 * tracks[1], 1.99 * tracks[2], 1023.0);
    return std::clamp(static_cast<double>(static_cast<int>(gamma + (stretch + 4.0 * tracks[0]) - s)), 0.0, 1023.0);
}

Stage SeedHsvSaturation(const ColourSet& colours, Stage stage) {
    std::array<double, kSaturationBins> count{}, sumIn{}, sumOut{};
    for (size_t i = 0; i < colours.size(); ++i) {
        const double in = kSaturationPerChroma *
            HueAndChroma(colours.input[i * 3] / 255.0, colours.input[i * 3 + 1] / 255.0, colours.input[i * 3 + 2] / 255.0).second;
        const double out = kSaturationPerChroma * HueAndChroma(colours.target[i * 3], colours.target[i * 3 + 1], colours.target[i * 3 + 2]).second;
        const int bin = std::min(kSaturationBins - 1, static_cast<int>(in * kSaturationBins / 1024));
        count[bin] += 1, sumIn[bin] += in, sumOut[bin] += out;
    }
    double total = 0;
    for (double c : count) total += c;
    if (total < 1) return stage;
    const auto error = [&](const int32_t tracks[4]) {
        double e = 0, moved = 0;
        for (int b = 0; b < kSaturationBins; ++b)
            if (count[b] > 0) {
                const double d = SaturationLevel(tracks, sumIn[b] / count[b]) - sumOut[b] / count[b];
                e += count[b] * d * d;
            }
        for (int k = 0; k < 4; ++k) moved += std::abs(tracks[k]);
        // RMS in saturation levels (about a fifth of a CIEDE2000 unit each), and the move cost.
        return std::sqrt(e / total) / 5 + kMovePenalty * moved / 256.0;
    };
    int32_t tracks[4] = {};
    double best = error(tracks);
    for (int step = 32; step >= 1;) {
        bool improved = false;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j)
                for (int si : {1, -1})
                    for (int sj : {1, -1}) {
                        if (i == j && sj < 0) continue;
                        int32_t trial[4] = {tracks[0], tracks[1], tracks[2], tracks[3]};
                        const TrackRange ri = ModelRange(kHsv, 4 + i), rj = ModelRange(kHsv, 4 + j);
                        trial[i] = std::clamp(trial[i] + si * step, ri.low, ri.high);
                        if (j != i) trial[j] = std::clamp(trial[j] + sj * step, rj.low, rj.high);
                        const double e = error(trial);
                        if (e < best - 1e-9) {
                            best = e;
                            std::copy(trial, trial + 4, tracks);
                            improved = true;
                        }
                    }
        if (!improved) step /= 2;
    }
    for (int k = 0; k < 4; ++k) stage.tracks[4 + k] = tracks[k];
    return stage;
}

// An HSV stage seeded from `colours`: their global turn of hue and their saturation curve.
Stage SeededHsvStage(const ColourSet& colours) { return SeedHsvSaturation(colours, SeedHsvStages(colours).global); }

class Fitter {
public:
    Fitter(ChainEvaluator& evaluator, const FitOptions& options)
        : evaluator_(evaluator), options_(options), rng_(options.seed), deadline_(Clock::now() + Seconds(options.seconds)),
          start_(Clock::now()) {}

    bool OutOfTime() const { return Clock::now() >= deadline_; }

    void Progress() const {
        if (!options_.progress) return;
        const double spent = std::chrono::duration<double>(Clock::now() - start_).count();
        options_.progress(std::min(1.0, spent / std::max(options_.seconds, 1e-3)));
    }

    // Coordinate descent on whole track values: each track tried a step up and down, a move that
    // helps repeated while it does, the step halved when a sweep finds nothing.
    template <typename Objective>
    double Polish(Chain& chain, const std::vector<Slot>& slots, Objective objective, int firstStep = kFirstStep) {
        double best = objective(chain);
        std::vector<Slot> order = slots;
        for (int step = firstStep; step >= 1 && !OutOfTime();) {
            std::shuffle(order.begin(), order.end(), rng_);
            const Chain sweepStart = chain;
            bool improved = false;
            for (const Slot& slot : order) {
                if (OutOfTime()) break;
                int32_t& value = chain.stages[slot.stage].tracks[slot.track];
                const TrackRange range = ModelRange(chain.stages[slot.stage].model, slot.track);
                for (int direction : {1, -1}) {
                    bool moved = false;
                    for (;;) {
                        const int32_t was = value;
                        value = std::clamp(value + direction * step, range.low, range.high);
                        if (value == was) break;
                        const double score = objective(chain);
                        if (score < best - 1e-9) {
                            best = score;
                            moved = improved = true;
                        } else {
                            value = was;
                            break;
                        }
                    }
                    if (moved) break;  // no need to try the other way
                }
            }
            // A sweep that helped points along the valley it found: the same moves again, and
            // twice as far, while that helps (a pattern move; single tracks creep along it).
            if (improved) {
                for (int scale = 1; scale <= 4 && !OutOfTime(); scale *= 2) {
                    Chain leap = chain;
                    bool moved = false;
                    for (const Slot& slot : slots) {
                        const TrackRange range = ModelRange(chain.stages[slot.stage].model, slot.track);
                        const int32_t now = chain.stages[slot.stage].tracks[slot.track];
                        const int32_t was = sweepStart.stages[slot.stage].tracks[slot.track];
                        int32_t& value = leap.stages[slot.stage].tracks[slot.track];
                        value = std::clamp(now + scale * (now - was), range.low, range.high);
                        moved |= value != now;
                    }
                    if (!moved) break;
                    const double score = objective(leap);
                    if (score >= best - 1e-9) break;
                    best = score;
                    chain = leap;
                }
            }
            Progress();
            if (!improved) step /= 2;
        }
        return best;
    }

    // Polishes the chain from where it is and from `starts` random places of the slots' tracks,
    // and keeps the best: coordinate descent alone stops in the first dip it finds.
    template <typename Objective>
    double MultiStart(Chain& chain, const std::vector<Slot>& slots, Objective objective, int starts) {
        Chain best = chain;
        double bestScore = Polish(best, slots, objective);
        for (int k = 0; k < starts && !OutOfTime(); ++k) {
            Chain candidate = chain;
            for (const Slot& slot : slots) {
                const TrackRange range = ModelRange(candidate.stages[slot.stage].model, slot.track);
                const int32_t low = std::max(range.low, -kStartSpread), high = std::min(range.high, kStartSpread);
                candidate.stages[slot.stage].tracks[slot.track] = std::uniform_int_distribution<int32_t>(low, high)(rng_);
            }
            const double score = Polish(candidate, slots, objective);
            if (score < bestScore) {
                bestScore = score;
                best = candidate;
            }
        }
        chain = best;
        return bestScore;
    }

    double Score(const Chain& chain, const ColourSet& colours) {
        return evaluator_.MeanDifference(chain, colours) + MovePenalty(chain);
    }

    // An RGB stage whose curves follow each channel's mean output per input level: the stage is
    // run on a grey ramp and its tracks fitted to those means, weighted by how many colours have
    // each level. A channel's curve depends on its own five tracks alone, so every move is tried
    // on the three channels at once and kept for those it helps; moves of two tracks together
    // follow the valleys where one track makes up for another.
    Stage CurveStage(const ColourSet& fit) {
        std::array<std::array<double, 256>, 3> sum{}, count{};
        for (size_t i = 0; i < fit.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                const uint8_t level = fit.input[i * 3 + c];
                sum[c][level] += fit.target[i * 3 + c] * 255.0;
                count[c][level] += 1;
            }
        // Levels the colours lack would leave the curve free to bend there: every level also
        // holds a few colours that stay as they are, so the curve keeps to its default where
        // the colours do not decide it.
        const double prior = kCurvePrior * static_cast<double>(fit.size()) / 256.0;
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) sum[c][v] += prior * v, count[c][v] += prior;
        ColourSet ramp;
        for (int v = 0; v < 256; ++v) {
            const uint8_t grey[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
            const double none[3] = {0, 0, 0};
            ramp.Add(grey, none);
        }
        ramp.Prepare(evaluator_.Lab());
        const double total = static_cast<double>(std::max<size_t>(fit.size(), 1));
        constexpr int kChannelTracks = 5;
        using Curves = std::array<std::array<int32_t, kChannelTracks>, 3>;
        // Per channel: the RMS distance to the means in 8-bit steps, plus the move cost.
        const auto errors = [&](const Curves& curves) {
            Chain chain;
            chain.stages.push_back(Stage{kRgb, {}});
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < kChannelTracks; ++k) chain.stages[0].tracks[c * kChannelTracks + k] = curves[c][k];
            const std::vector<uint8_t> out = evaluator_.Outputs(chain, ramp);
            std::array<double, 3> e{};
            for (int c = 0; c < 3; ++c) {
                for (int v = 0; v < 256; ++v)
                    if (count[c][v] > 0) {
                        const double d = out[static_cast<size_t>(v) * 3 + c] - sum[c][v] / count[c][v];
                        e[c] += count[c][v] * d * d;
                    }
                double moved = 0;
                for (int32_t t : curves[c]) moved += std::abs(t);
                e[c] = std::sqrt(3 * e[c] / total) + kMovePenalty * moved / 256.0;
            }
            return e;
        };
        // The moves: each track alone, and each pair, up and down.
        std::vector<std::array<int, kChannelTracks>> moves;
        for (int i = 0; i < kChannelTracks; ++i)
            for (int si : {1, -1}) {
                std::array<int, kChannelTracks> m{};
                m[i] = si;
                moves.push_back(m);
                for (int j = i + 1; j < kChannelTracks; ++j)
                    for (int sj : {1, -1}) {
                        std::array<int, kChannelTracks> mm = m;
                        mm[j] = sj;
                        moves.push_back(mm);
                    }
            }
        const TrackRange range = ModelRange(kRgb, 0);
        const auto descend = [&](Curves& curves) {
            std::array<double, 3> best = errors(curves);
            for (int step = kFirstStep * 2; step >= 1 && !OutOfTime();) {
                bool improved = false;
                for (const auto& move : moves) {
                    Curves trial = curves;
                    for (int c = 0; c < 3; ++c)
                        for (int k = 0; k < kChannelTracks; ++k)
                            trial[c][k] = std::clamp(curves[c][k] + move[k] * step, range.low, range.high);
                    const std::array<double, 3> e = errors(trial);
                    for (int c = 0; c < 3; ++c)
                        if (e[c] < best[c] - 1e-9) {
                            best[c] = e[c];
                            curves[c] = trial[c];
                            improved = true;
                        }
                }
                if (!improved) step /= 2;
            }
            return best;
        };
        Curves curves{};
        std::array<double, 3> best = descend(curves);
        for (int k = 0; k < kCurveStarts && !OutOfTime(); ++k) {
            Curves start{};
            for (auto& channel : start)
                for (int32_t& t : channel) t = std::uniform_int_distribution<int32_t>(-kStartSpread, kStartSpread)(rng_);
            const std::array<double, 3> e = descend(start);
            for (int c = 0; c < 3; ++c)
                if (e[c] < best[c]) {
                    best[c] = e[c];
                    curves[c] = start[c];
                }
        }
        Progress();
        Stage stage{kRgb, {}};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < kChannelTracks; ++k) stage.tracks[c * kChannelTracks + k] = curves[c][k];
        return stage;
    }

    // Every colour of `colours` at an even stride, at most `count` of them: a few colours spread
    // over the whole set (the set is in picture order, so its first colours are one corner).
    static ColourSet Spread(const ColourSet& colours, size_t count, const LabConverter& lab) {
        ColourSet spread;
        const size_t n = colours.size();
        const size_t take = std::min(n, count);
        for (size_t k = 0; k < take; ++k) {
            const size_t i = k * n / take;
            spread.Add(&colours.input[i * 3], &colours.target[i * 3]);
        }
        spread.Prepare(lab);
        return spread;
    }

    // The chain with a stage of `model` put in at `at`. A stage left at its defaults changes
    // nothing, so the chain starts where it was; an RGB stage put last starts from each channel's
    // mean target per level of what the chain makes of the colours, as a first stage does.
    //
    // Before that curve is fitted, the chain's own tracks are polished for the best curves that
    // could follow them (each channel's mean target per level the chain gives it): the tracks
    // were fitted without the curve and make up for it, and the curve can only take over once
    // they let go.
    Chain WithStage(const Chain& chain, int32_t model, size_t at, const ColourSet& fit, const ColourSet& coarse) {
        Chain candidate = chain;
        Stage stage{model, {}};
        if (model == kRgb && at == chain.stages.size()) {
            if (!chain.stages.empty()) {
                // From where the tracks are, and from the defaults: a track may have gone far to
                // make up for the curve.
                const auto beforeCurves = [&](const Chain& c) { return WithBestCurves(c, coarse) + MovePenalty(c); };
                // (An HSV stage keeps its seed: every step of its tracks rebuilds its tables.)
                const double kept = Polish(candidate, Slots(candidate, 0, false), beforeCurves, kFirstStep / 2);
                Chain fresh = chain;
                for (Stage& s : fresh.stages)
                    if (s.model != kHsv) s.tracks = {};
                if (Polish(fresh, Slots(fresh, 0, false), beforeCurves, kFirstStep) < kept) candidate = fresh;
            }
            ColourSet reached;
            const std::vector<uint8_t> out = evaluator_.Outputs(candidate, fit);
            for (size_t i = 0; i < fit.size(); ++i) reached.Add(&out[i * 3], &fit.target[i * 3]);
            stage = CurveStage(reached);
        } else if (model == kHsv) {
            // Its saturation curve and turn of hue from what is left to do after the chain, or,
            // put first, from what the look does.
            const ColourSet source = at == chain.stages.size() ? Reached(chain, coarse) : coarse;
            stage = SeededHsvStage(source);
        }
        candidate.stages.insert(candidate.stages.begin() + static_cast<std::ptrdiff_t>(at), stage);
        return candidate;
    }

    // A chain of the models of `sequence` in that order, each stage seeded from what the stages
    // before it leave to do: an RGB stage as one put last in a longer chain is, an HSV stage
    // from the colours' global turn of hue and their chroma before and after (its saturation
    // curve), another model polished alone after the stages before it. A look made by a few
    // stages is then found near where it was made, where growing a chain one stage at a time,
    // each stage first fitted to the whole look, starts in a valley of stages making up for one
    // another.
    template <typename Objective>
    Chain SeedSequence(const std::vector<int32_t>& sequence, const ColourSet& fit, const ColourSet& coarse, Objective objective) {
        Chain chain;
        for (int32_t model : sequence) {
            if (model == kRgb) {
                chain = WithStage(chain, kRgb, chain.stages.size(), fit, coarse);
            } else if (model == kHsv) {
                chain.stages.push_back(SeededHsvStage(Reached(chain, coarse)));
            } else {
                chain.stages.push_back(Stage{model, {}});
                Polish(chain, Slots(chain, chain.stages.size() - 1), objective, kFirstStep / 2);
            }
        }
        return chain;
    }

    // The mean CIEDE2000 of the chain followed by the best curve per channel: each channel's
    // mean target for each level the chain gives it.
    double WithBestCurves(const Chain& chain, const ColourSet& colours) {
        const size_t n = colours.size();
        const std::vector<uint8_t> out = evaluator_.Outputs(chain, colours);
        std::array<std::array<double, 256>, 3> sum{}, count{};
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                sum[c][out[i * 3 + c]] += colours.target[i * 3 + c];
                count[c][out[i * 3 + c]] += 1;
            }
        std::vector<double> curved(n * 3);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) curved[i * 3 + c] = sum[c][out[i * 3 + c]] / count[c][out[i * 3 + c]];
        std::vector<cmsCIELab> lab(n);
        evaluator_.Lab().FromRgb(curved.data(), n, lab.data());
        double total = 0;
        for (size_t i = 0; i < n; ++i) total += DeltaE2000(lab[i], colours.targetLab[i]);
        return n ? total / static_cast<double>(n) : 0;
    }

    // Polishes every track of the chain together, then tries a few restarts from the result
    // shaken by the seed's random numbers, keeping whichever ends lowest.
    template <typename Objective>
    double JointPolish(Chain& chain, Objective objective, int firstStep, int restarts) {
        const std::vector<Slot> slots = Slots(chain, 0);
        double best = Polish(chain, slots, objective, firstStep);
        for (int k = 0; k < restarts && !OutOfTime(); ++k) {
            Chain shaken = chain;
            for (const Slot& slot : slots) {
                const TrackRange range = ModelRange(shaken.stages[slot.stage].model, slot.track);
                int32_t& value = shaken.stages[slot.stage].tracks[slot.track];
                value = std::clamp(value + std::uniform_int_distribution<int32_t>(-kShake, kShake)(rng_), range.low, range.high);
            }
            const double score = Polish(shaken, slots, objective, firstStep);
            if (score < best) {
                best = score;
                chain = shaken;
            }
        }
        return best;
    }

    struct Candidate {
        Chain chain;
        double held = 0;  // mean CIEDE2000 on the held-out colours
    };

    // The structures carried on to the next length, from `ranked` (best first): the best few,
    // and the best of every sequence of models not among them, so that a chain whose first
    // stages rank low alone (an HSV stage, whose work shows only once the stages after it are
    // there) still grows.
    static std::vector<Candidate> Diverse(std::vector<Candidate> ranked) {
        std::vector<Candidate> kept;
        std::vector<std::vector<int32_t>> sequences;
        for (Candidate& c : ranked) {
            std::vector<int32_t> sequence;
            for (const Stage& s : c.chain.stages) sequence.push_back(s.model);
            const bool seen = std::find(sequences.begin(), sequences.end(), sequence) != sequences.end();
            if (kept.size() >= kBeamWidth && (seen || sequences.size() >= kBeamSequences)) continue;
            if (!seen) sequences.push_back(sequence);
            kept.push_back(std::move(c));
        }
        return kept;
    }

    // What the chain makes of the colours, as inputs, with the colours' targets.
    ColourSet Reached(const Chain& chain, const ColourSet& colours) {
        ColourSet reached;
        const std::vector<uint8_t> out = evaluator_.Outputs(chain, colours);
        for (size_t i = 0; i < colours.size(); ++i) reached.Add(&out[i * 3], &colours.target[i * 3]);
        return reached;
    }

    // How a chain of this many stages with this held-out error ranks: every stage has to pay for
    // itself, so a longer chain wins only by a clear margin.
    static double Rank(const Candidate& c) {
        const double stages = static_cast<double>(c.chain.stages.size());
        return c.held * std::pow(1 - kStageGainShare, -stages) + kStageGainAbsolute * stages;
    }

    FitResult Run(const ColourSet& fit, const ColourSet& heldOut) {
        FitResult result;
        const auto score = [&](const Chain& c) { return Score(c, fit); };
        const ColourSet coarse = Spread(fit, kCoarseColours, evaluator_.Lab());
        const auto coarseScore = [&](const Chain& c) { return Score(c, coarse); };
        const ColourSet search = Spread(fit, kSearchColours, evaluator_.Lab());
        const auto searchScore = [&](const Chain& c) { return Score(c, search); };
        const auto judge = [&](Chain chain) { return Candidate{chain, evaluator_.MeanDifference(chain, heldOut)}; };
        const auto byRank = [](const Candidate& a, const Candidate& b) { return Rank(a) < Rank(b); };

        // The search has part of the time; the final polish the rest.
        const Clock::time_point searchEnd = start_ + Seconds(options_.seconds * kSearchShare);
        const auto searching = [&] { return Clock::now() < searchEnd; };
        const bool hsv = std::find(options_.models.begin(), options_.models.end(), kHsv) != options_.models.end();
        const HueSeeds hueSeeds = hsv ? SeedHsvStages(fit) : HueSeeds{};

        std::vector<Candidate> beam;
        if (options_.start) {
            Chain chain = *options_.start;
            Polish(chain, Slots(chain, 0), score);
            beam.push_back(judge(chain));
        } else {
            // The first stage: each model alone.
            for (int32_t model : options_.models) {
                Chain candidate;
                if (model == kRgb) {
                    candidate.stages.push_back(CurveStage(fit));
                } else if (model == kHsv) {
                    // An HSV stage's tables take far longer to build than the others': it starts
                    // from the colours' global turn of hue and their saturation curve, and is
                    // only polished near there.
                    candidate.stages.push_back(SeedHsvSaturation(fit, hueSeeds.global));
                } else {
                    candidate.stages.push_back(Stage{model, {}});
                    MultiStart(candidate, Slots(candidate, 0), coarseScore, kStageStarts);
                }
                Polish(candidate, Slots(candidate, 0), searchScore, kNearStep);
                beam.push_back(judge(candidate));
                if (model != kHsv) continue;
                // And from a hue window seeded where the colours' saturation changes by hue,
                // while the search has time.
                for (const Stage& seed : hueSeeds.local) {
                    if (!searching()) break;
                    Chain seeded;
                    seeded.stages.push_back(seed);
                    // Its window and saturation alone: every HSV step rebuilds the stage's
                    // tables, and the search's time is better spent on longer chains.
                    Polish(seeded, HueSlots(0), coarseScore, kFirstStep / 2);
                    beam.push_back(judge(seeded));
                }
            }
        }
        std::stable_sort(beam.begin(), beam.end(), byRank);
        Candidate best = beam.front();
        beam = Diverse(std::move(beam));
        // Longer structures: a stage of each model put first or last in each of the best chains
        // so far, all the chain's tracks then polished together, the structures judged on the
        // held-out colours. The search ends when a longer chain no longer pays for its stage.
        for (size_t length = best.chain.stages.size() + 1; static_cast<int>(length) <= options_.maxStages && searching(); ++length) {
            std::vector<Candidate> next;
            const auto grow = [&](Chain candidate) {
                // An HSV stage comes seeded and every step of its tracks rebuilds its tables:
                // the other tracks settle around it first, then all of them move together.
                Polish(candidate, Slots(candidate, 0, false), coarseScore, kFirstStep / 2);
                Polish(candidate, Slots(candidate, 0), searchScore, kNearStep);
                // A stage the polish brought back to its defaults is no stage at all.
                std::erase_if(candidate.stages, [](const Stage& s) { return s.tracks == Stage{}.tracks; });
                if (candidate.stages.size() == length) next.push_back(judge(candidate));
            };
            // Every sequence of this many different models, seeded stage by stage, then a stage of
            // each model put first or last in each chain carried on.
            if (!options_.start && length <= options_.models.size()) {
                std::vector<size_t> order(options_.models.size());
                std::iota(order.begin(), order.end(), size_t{0});
                std::vector<std::vector<int32_t>> tried;
                std::vector<std::pair<double, Chain>> seeded;
                do {
                    if (!searching()) break;
                    std::vector<int32_t> sequence;
                    for (size_t k = 0; k < length; ++k) sequence.push_back(options_.models[order[k]]);
                    if (std::find(tried.begin(), tried.end(), sequence) != tried.end()) continue;
                    tried.push_back(sequence);
                    Chain chain = SeedSequence(sequence, fit, coarse, coarseScore);
                    seeded.emplace_back(coarseScore(chain), std::move(chain));
                } while (std::next_permutation(order.begin(), order.end()));
                // The seeds closest to the look first: the search may end before it grows them all.
                std::stable_sort(seeded.begin(), seeded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                for (auto& [seedScore, chain] : seeded) {
                    if (!searching()) break;
                    grow(std::move(chain));
                }
            }
            for (const Candidate& parent : beam) {
                if (parent.chain.stages.size() + 1 != length) continue;
                for (int32_t model : options_.models)
                    for (size_t at : {parent.chain.stages.size(), size_t{0}}) {
                        if (!searching()) break;
                        grow(WithStage(parent.chain, model, at, fit, coarse));
                        if (model != kHsv) continue;
                        // A hue window seeded where the colours' saturation still changes by hue:
                        // put first, from what the look does to the colours; put last, from what
                        // is left after the chain.
                        const HueSeeds seeds = at == 0 ? hueSeeds : SeedHsvStages(Reached(parent.chain, fit));
                        for (const Stage& seed : seeds.local) {
                            if (!searching()) break;
                            Chain candidate = parent.chain;
                            candidate.stages.insert(candidate.stages.begin() + static_cast<std::ptrdiff_t>(at), seed);
                            // The seeded stage's window first, on its own: it is far from where
                            // the chain's other tracks settle.
                            Polish(candidate, HueSlots(at), coarseScore, kFirstStep / 2);
                            grow(candidate);
                        }
                    }
            }
            if (next.empty()) break;
            std::stable_sort(next.begin(), next.end(), byRank);
            if (Rank(next.front()) >= Rank(best)) break;
            best = next.front();
            beam = Diverse(std::move(next));
        }
        // The chosen structure, every track together on all the colours.
        Chain chain = best.chain;
        JointPolish(chain, searchScore, kNearStep, kRestarts);
        Polish(chain, Slots(chain, 0), score, kNearStep / 4);
        result.chain = chain;
        result.fitError = evaluator_.MeanDifference(chain, fit);
        result.heldOutError = evaluator_.MeanDifference(chain, heldOut);
        result.outOfTime = OutOfTime();
        return result;
    }

private:
    static Clock::duration Seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(s, 0.0, 1e6)));
    }

    ChainEvaluator& evaluator_;
    const FitOptions& options_;
    std::mt19937_64 rng_;
    Clock::time_point deadline_, start_;
};

}  // namespace

std::pair<ColourSet, ColourSet> HoldOut(const ColourSet& colours, uint64_t seed) {
    // Whole cells of the colour cube are held out, not single pixels: a chain that carries the
    // look to colours it has not seen does well on them, one that memorised the fitted colours
    // does not.
    std::vector<uint8_t> heldCell(kHoldOutCells * kHoldOutCells * kHoldOutCells);
    std::mt19937_64 rng(seed ^ 0x5eedu);
    for (uint8_t& held : heldCell) held = rng() % 5 == 0;
    ColourSet fit, held;
    for (size_t i = 0; i < colours.size(); ++i) {
        const uint8_t* in = &colours.input[i * 3];
        const int cell = ((in[2] * kHoldOutCells / 256) * kHoldOutCells + in[1] * kHoldOutCells / 256) * kHoldOutCells +
                         in[0] * kHoldOutCells / 256;
        (heldCell[static_cast<size_t>(cell)] ? held : fit).Add(in, &colours.target[i * 3]);
    }
    // A picture of few colours may fall in few cells: then single colours are held out instead.
    if (held.size() < colours.size() / 20 || fit.size() < colours.size() / 2) {
        fit = ColourSet{}, held = ColourSet{};
        for (size_t i = 0; i < colours.size(); ++i) (rng() % 5 == 0 ? held : fit).Add(&colours.input[i * 3], &colours.target[i * 3]);
    }
    return {fit, held};
}

FitResult FitChain(ChainEvaluator& evaluator, const ColourSet& fit, const ColourSet& heldOut, const FitOptions& options) {
    Fitter fitter(evaluator, options);
    FitResult result = fitter.Run(fit, heldOut);
    if (options.progress) options.progress(1.0);
    return result;
}

}  // namespace tonalith::cli
