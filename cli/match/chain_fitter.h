// Finds a chain of ordinary stages that turns a set of colours into their targets, judged by the
// plug-in itself. The RGB stage starts from each channel's mean output per input level; every
// track is then polished on CIEDE2000, with a small cost for moving a track from its default so
// that tracks the colours do not decide stay where a user would expect them. Longer structures
// are searched from every sequence of different models, each stage seeded from what the stages
// before it leave to do, and from the best shorter chains (and the best of a few more sequences
// of models), a stage of each model put first or last; every track of the chain is then polished
// together, and a structure is kept while it lowers the error on colours held out of the fit by
// enough to pay for the extra stage. An HSV stage starts from the model's own saturation curve
// fitted to how the colours' chroma maps, and also from a hue window seeded where the colours'
// change of saturation is concentrated by hue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cli/chain/chain.h"
#include "cli/match/chain_evaluator.h"

namespace tonalith::cli {

struct FitOptions {
    int maxStages = 3;
    std::vector<int32_t> models = {kRgb, kYcbcr, kHsv};  // the models a stage may take, tried in this order
    std::optional<Chain> start;  // polish this chain instead of starting from the mean curves
    uint64_t seed = 1;
    double seconds = 30;  // the fit stops improving after this long
    std::function<void(double)> progress;  // 0..1, called now and then
};

struct FitResult {
    Chain chain;
    double fitError = 0;      // mean CIEDE2000 on the colours fitted
    double heldOutError = 0;  // ... on the colours held out
    bool outOfTime = false;
};

// Splits the colours into those to fit (about four in five) and those held out, by `seed`.
std::pair<ColourSet, ColourSet> HoldOut(const ColourSet& colours, uint64_t seed);

FitResult FitChain(ChainEvaluator& evaluator, const ColourSet& fit, const ColourSet& heldOut, const FitOptions& options);

// How much moving a track from its default costs, in CIEDE2000 units per full slider (256).
constexpr double kMovePenalty = 0.05;

}  // namespace tonalith::cli
