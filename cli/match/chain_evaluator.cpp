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
    for (int i = 1; i < pool_.Bands(); ++i) instances_.push_back(host.PrivateInstance());
}

void ChainEvaluator::Run(const Chain& chain, const ColourSet& colours, std::vector<uint8_t>* outputs,
                         std::vector<double>* differences) {
    const size_t n = colours.size();
    if (colours.inputYc.size() != n || (differences && colours.targetLab.size() != n))
        throw Failure("internal: a colour set used before Prepare");
    if (outputs) outputs->resize(n * 3);
    if (differences) differences->resize(n);
    const Block block = ToBlock(chain);
    const int bands = pool_.Bands();
    // Bands split whole frames, so a colour's result never depends on the band it lands in.
    const size_t frames = (n + kFrameWidth - 1) / kFrameWidth;
    std::atomic<bool> failed = false;
    pool_.Run([&](int band) {
        PluginHost& instance = band == 0 ? host_ : *instances_[band - 1];
        instance.SetChain(block);
        const auto [first, end] = Band(static_cast<int>(frames), band, bands);
        if (first >= end) return;
        const size_t from = static_cast<size_t>(first) * kFrameWidth, to = std::min(n, static_cast<size_t>(end) * kFrameWidth);
        const size_t count = to - from;
        const int rows = static_cast<int>((count + kFrameWidth - 1) / kFrameWidth);
        std::vector<YcPixel> yc(static_cast<size_t>(rows) * kFrameWidth, colours.inputYc[from]);
        std::copy(colours.inputYc.begin() + static_cast<std::ptrdiff_t>(from), colours.inputYc.begin() + static_cast<std::ptrdiff_t>(to), yc.begin());
        if (!instance.Process(yc.data(), kFrameWidth, rows, kFrameWidth)) {
            failed = true;
            return;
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
