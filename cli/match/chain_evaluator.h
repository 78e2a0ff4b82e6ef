// A chain judged by what the plug-in makes of a set of colours: each colour goes in as an 8-bit
// RGB pixel through the host's own conversion, as `apply` takes an 8-bit picture, and comes out
// to be compared with its target by CIEDE2000. The colours are split over plug-in instances of
// their own, one per thread; the result does not depend on how many. An HSV stage's tables take
// long to build, so a chain is run in pieces split around its HSV stages, each piece on an
// instance of its own that is handed a new chain only when its piece changed: a fit that moves
// another stage's tracks does not rebuild the HSV tables. The pieces meet where the frame is in
// the host's YC format anyway, so they give exactly what the whole chain gives.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/chain/block.h"
#include "cli/chain/chain.h"
#include "cli/match/colour_difference.h"
#include "cli/plugin/plugin_host.h"
#include "cli/video/band_pool.h"

namespace tonalith::cli {

// Colours to fit on: inputs and the colours the look should turn them into.
struct ColourSet {
    std::vector<uint8_t> input;       // R, G, B per colour
    std::vector<double> target;       // R, G, B in 0..1 per colour
    std::vector<cmsCIELab> targetLab;  // filled by Prepare
    std::vector<YcPixel> inputYc;      // filled by Prepare

    size_t size() const { return input.size() / 3; }
    void Add(const uint8_t rgb[3], const double out[3]) {
        input.insert(input.end(), rgb, rgb + 3);
        target.insert(target.end(), out, out + 3);
    }
    // Computes the targets' Lab and the inputs on the host's YC scale.
    void Prepare(const LabConverter& lab);
};

class ChainEvaluator {
public:
    // `threads` instances of the plug-in loaded in `host` (the first is `host` itself).
    ChainEvaluator(PluginHost& host, int threads);
    ChainEvaluator(const ChainEvaluator&) = delete;
    ChainEvaluator& operator=(const ChainEvaluator&) = delete;

    // The chain's output for every colour of the set, 8-bit R, G, B.
    std::vector<uint8_t> Outputs(const Chain& chain, const ColourSet& colours);
    // CIEDE2000 between the chain's output and the target, per colour.
    std::vector<double> Differences(const Chain& chain, const ColourSet& colours);
    // Their mean, summed in the colours' order.
    double MeanDifference(const Chain& chain, const ColourSet& colours);

    // The chain cut where it can be run in separate pieces with the same result: before and
    // after each run of HSV stages, where the frame passes through YC anyway.
    static std::vector<Chain> Pieces(const Chain& chain);

    const LabConverter& Lab() const { return lab_; }
    uint64_t Evaluations() const { return evaluations_; }

private:
    void Run(const Chain& chain, const ColourSet& colours, std::vector<uint8_t>* outputs, std::vector<double>* differences);

    // The instance that runs piece `piece` for band `band`, made when first needed.
    PluginHost& Instance(int band, size_t piece);

    PluginHost& host_;
    // Per band, per piece: an instance and the chain it holds.
    std::vector<std::vector<std::unique_ptr<PluginHost>>> instances_;
    std::vector<std::vector<std::optional<Block>>> held_;
    BandPool pool_;
    LabConverter lab_;
    uint64_t evaluations_ = 0;
};

}  // namespace tonalith::cli
