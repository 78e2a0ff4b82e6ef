// A chain judged by what the plug-in makes of a set of colours: each colour goes in as an 8-bit
// RGB pixel through the host's own conversion, as `apply` takes an 8-bit picture, and comes out
// to be compared with its target by CIEDE2000. The colours are split over plug-in instances of
// their own, one per thread; the result does not depend on how many. Building a stage's tables
// takes far longer than correcting a few thousand colours (an HSV stage's far longer still), so a
// chain is run in pieces, cut wherever the frame is in the host's YC format anyway (into and out
// of YCbCr and HSV stages, but not between two HSV stages), which gives exactly what the whole
// chain gives. Each piece runs on
// instances of its own, two per thread holding the last two chains the piece was: a fit that
// moves one stage's tracks rebuilds only that piece, and one that tries a step and takes it back
// finds the tables it had still built.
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

    // The chain cut where it can be run in separate pieces with the same result: into and out
    // of every YCbCr and HSV stage (a run of HSV stages kept whole), where the frame passes
    // through YC anyway.
    static std::vector<Chain> Pieces(const Chain& chain);

    const LabConverter& Lab() const { return lab_; }
    uint64_t Evaluations() const { return evaluations_; }

private:
    void Run(const Chain& chain, const ColourSet& colours, std::vector<uint8_t>* outputs, std::vector<double>* differences);

    // An instance of the plug-in, the piece of chain it holds, and the evaluation it last ran.
    struct Held {
        std::unique_ptr<PluginHost> instance;
        std::optional<Block> block;
        uint64_t used = 0;
    };
    // Makes the instances the pieces need, in the calling thread.
    void Reserve(const std::vector<Chain>& pieces);
    // The instance of band `band` for piece `piece` that holds `block`, or else the one used
    // longest ago, handed `block`.
    Held& Instance(int band, size_t piece, const Block& block);

    PluginHost& host_;
    // Per band, per piece, the instances.
    std::vector<std::vector<std::vector<Held>>> held_;
    BandPool pool_;
    LabConverter lab_;
    uint64_t evaluations_ = 0;
};

}  // namespace tonalith::cli
