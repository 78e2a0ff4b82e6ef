#include "cli/match/chain_evaluator.h"

#include <algorithm>
#include <atomic>

#include "cli/chain/block.h"
#include "cli/failure.h"
#include "cli/plugin/host_conversions.h"

namespace tonalith::cli {
namespace {

// Colours go to the plug-in as frames of this width: a frame as wide as the whole set would
// reach past any row a host hands over.
constexpr int kFrameWidth = 256;
// Sets of at most this many frames (every set a fit uses) are corrected on one instance when an
// HSV piece changed: building its tables takes longer than correcting them all.
constexpr size_t kFewFrames = 64;
// The chains a piece's instances hold at once, per band: the one a fit settled on and the one
// it tries.
constexpr size_t kVariants = 2;

}  // namespace

void ColourSet::Prepare(const LabConverter& lab) {
    const size_t n = size();
    targetLab.resize(n);
    lab.FromRgb(target.data(), n, targetLab.data());
    std::vector<uint8_t> bgr(n * 3);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) bgr[i * 3 + c] = input[i * 3 + 2 - c];
    inputYc.resize(n);
    if (n) HostRgbToYc(inputYc.data(), bgr.data(), static_cast<int32_t>(n));
}

ChainEvaluator::ChainEvaluator(PluginHost& host, int threads) : host_(host), pool_(std::max(1, threads)) {
    held_.resize(static_cast<size_t>(pool_.Bands()));
}

std::vector<Chain> ChainEvaluator::Pieces(const Chain& chain) {
    std::vector<Chain> pieces(1);
    for (size_t s = 0; s < chain.stages.size(); ++s) {
        if (s > 0) {
            const int32_t before = chain.stages[s - 1].model, after = chain.stages[s].model;
            // Out of YC (after a YCbCr or HSV stage) or into it (before one): the frame is YC at
            // the cut whether the chain is cut there or not. Not between two HSV stages, which
            // hand each other the frame in HSV.
            const bool throughYc = before == kYcbcr || before == kHsv || after == kYcbcr || after == kHsv;
            if (throughYc && !(before == kHsv && after == kHsv)) pieces.emplace_back();
        }
        pieces.back().stages.push_back(chain.stages[s]);
    }
    return pieces;
}

void ChainEvaluator::Reserve(const std::vector<Chain>& pieces) {
    for (auto& band : held_) {
        if (band.size() < pieces.size()) band.resize(pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) {
            while (band[p].size() < kVariants) band[p].push_back(Held{host_.PrivateInstance(), std::nullopt, 0});
        }
    }
}

ChainEvaluator::Held& ChainEvaluator::Instance(int band, size_t piece, const Block& block) {
    std::vector<Held>& variants = held_[static_cast<size_t>(band)][piece];
    Held* chosen = &variants.front();
    for (Held& held : variants) {
        if (held.block == block) {
            chosen = &held;
            break;
        }
        if (held.used < chosen->used) chosen = &held;
    }
    if (chosen->block != block) {
        chosen->instance->SetChain(block);
        chosen->block = block;
    }
    chosen->used = evaluations_ + 1;
    return *chosen;
}

void ChainEvaluator::Run(const Chain& chain, const ColourSet& colours, std::vector<uint8_t>* outputs,
                         std::vector<double>* differences) {
    const size_t n = colours.size();
    if (colours.inputYc.size() != n || (differences && colours.targetLab.size() != n))
        throw Failure("internal: a colour set used before Prepare");
    if (outputs) outputs->resize(n * 3);
    if (differences) differences->resize(n);
    const std::vector<Chain> pieces = Pieces(chain);
    std::vector<Block> blocks;
    for (const Chain& piece : pieces) blocks.push_back(ToBlock(piece));
    // Bands split whole frames, so a colour's result never depends on the band it lands in.
    const size_t frames = (n + kFrameWidth - 1) / kFrameWidth;
    Reserve(pieces);
    // An HSV piece's tables take far longer to build than a few frames take to correct: when one
    // changed and the colours are few, one instance builds it and corrects them all, instead of
    // every band building the same tables.
    bool hsvChanged = false;
    for (size_t p = 0; p < pieces.size(); ++p) {
        if (pieces[p].stages.empty() || pieces[p].stages.front().model != kHsv) continue;
        const std::vector<Held>& variants = held_[0][p];
        hsvChanged |= std::none_of(variants.begin(), variants.end(), [&](const Held& h) { return h.block == blocks[p]; });
    }
    const int bands = hsvChanged && frames <= kFewFrames ? 1 : pool_.Bands();
    std::atomic<bool> failed = false;
    pool_.Run([&](int band) {
        if (band >= bands) return;
        const auto [first, end] = Band(static_cast<int>(frames), band, bands);
        if (first >= end) return;
        const size_t from = static_cast<size_t>(first) * kFrameWidth, to = std::min(n, static_cast<size_t>(end) * kFrameWidth);
        const size_t count = to - from;
        const int rows = static_cast<int>((count + kFrameWidth - 1) / kFrameWidth);
        std::vector<YcPixel> yc(static_cast<size_t>(rows) * kFrameWidth, colours.inputYc[from]);
        std::copy(colours.inputYc.begin() + static_cast<std::ptrdiff_t>(from), colours.inputYc.begin() + static_cast<std::ptrdiff_t>(to), yc.begin());
        for (size_t p = 0; p < pieces.size(); ++p) {
            Held& held = Instance(band, p, blocks[p]);
            if (!held.instance->Process(yc.data(), kFrameWidth, rows, kFrameWidth)) {
                held.block.reset();
                failed = true;
                return;
            }
        }
        std::vector<uint8_t> bgr(count * 3);
        HostYcToRgb(bgr.data(), yc.data(), static_cast<int32_t>(count));
        std::vector<uint8_t> rgb(count * 3);
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = bgr[i * 3 + 2 - c];
        if (outputs) std::copy(rgb.begin(), rgb.end(), outputs->begin() + static_cast<std::ptrdiff_t>(from * 3));
        if (differences) {
            std::vector<cmsCIELab> lab(count);
            lab_.FromRgb8(rgb.data(), count, lab.data());
            for (size_t i = 0; i < count; ++i) (*differences)[from + i] = DeltaE2000(lab[i], colours.targetLab[from + i]);
        }
    });
    if (failed) throw Failure("the plug-in could not correct the colours (it could not get its working memory)");
    ++evaluations_;
}

std::vector<uint8_t> ChainEvaluator::Outputs(const Chain& chain, const ColourSet& colours) {
    std::vector<uint8_t> outputs;
    Run(chain, colours, &outputs, nullptr);
    return outputs;
}

std::vector<double> ChainEvaluator::Differences(const Chain& chain, const ColourSet& colours) {
    std::vector<double> differences;
    Run(chain, colours, nullptr, &differences);
    return differences;
}

double ChainEvaluator::MeanDifference(const Chain& chain, const ColourSet& colours) {
    const std::vector<double> differences = Differences(chain, colours);
    double sum = 0;
    for (double d : differences) sum += d;
    return differences.empty() ? 0 : sum / static_cast<double>(differences.size());
}

}  // namespace tonalith::cli
