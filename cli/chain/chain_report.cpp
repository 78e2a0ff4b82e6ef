/*
 * Explains a chain back to the user. UsedStages gives how many stages the plug-in runs.
 * ChainWarnings combines that with each model's ranges to list what the plug-in will change, and
 * FormatChainTable prints every stage's tracks with their labels.
 */
#include "cli/chain/chain_report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/chain/track_keys.h"

namespace tonalith::cli {
size_t UsedStages(const Chain& chain) {
    for (size_t k = chain.stages.size(); k > 0; --k) {
        int64_t sum = 0;
        // Absolute values are summed in 64 bits, so +5 and -5 do not cancel and sixteen extreme
        // int32 values cannot overflow; the model is not counted.
        for (int32_t v : chain.stages[k - 1].tracks) sum += v < 0 ? -static_cast<int64_t>(v) : v;
        if (sum != 0) return k;
    }
    // Also the result for a chain with no stages or with only zero tracks.
    return 1;
}

std::vector<std::string> ChainWarnings(const Chain& chain, const std::string& source) {
    std::vector<std::string> warnings;
    const size_t used = UsedStages(chain);
    for (size_t s = 0; s < chain.stages.size(); ++s) {
        const Stage& stage = chain.stages[s];
        if (!KnownModel(stage.model)) {
            warnings.push_back(source + ": " + StageName(s, stage.model) + " has an unknown type; the plug-in skips it");
            // An unknown type gets one warning and no range checks.
            continue;
        }
        for (int t = 0; t < kTracks; ++t) {
            const TrackRange range = ModelRange(stage.model, t);
            const int32_t v = stage.tracks[t];
            // For a range low..high, a value above high is reported as clamped to high, and one
            // below low as clamped to low.
            if (v < range.low || v > range.high)
                warnings.push_back(source + ": " + StageName(s, stage.model) + " " + TrackName(stage.model, t) + " = " +
                                   std::to_string(v) + " is outside " + RangeText(range) + "; the plug-in clamps it to " +
                                   std::to_string(std::clamp(v, range.low, range.high)));
        }
    }
    if (used < chain.stages.size()) {
        // With five stages and two used, the warning reads "stages 3..5 come ... leaves them out";
        // with three stages and two used, it reads "stage 3 comes ... leaves it out".
        const bool several = chain.stages.size() - used > 1;
        warnings.push_back(source + ": " + (several ? "stages " : "stage ") + std::to_string(used + 1) +
                           (several ? ".." + std::to_string(chain.stages.size()) + " come" : " comes") +
                           " after the last stage with a nonzero track; the plug-in leaves " +
                           (several ? "them" : "it") + " out");
    }
    return warnings;
}

std::string FormatChainTable(const Chain& chain) {
    std::ostringstream out;
    out << chain.stages.size() << (chain.stages.size() == 1 ? " stage\n" : " stages\n");
    for (size_t s = 0; s < chain.stages.size(); ++s) {
        const Stage& stage = chain.stages[s];
        out << "\nstage " << s + 1 << ": " << ModelName(stage.model) << "\n";
        for (int t = 0; t < kTracks; ++t) {
            const std::string label = TrackLabel(stage.model, t);
            char line[96];
            // The index takes two columns, the label is left-aligned in ten (or "-" when empty),
            // and the value takes six; snprintf cuts a line longer than the buffer.
            std::snprintf(line, sizeof line, "  %2d  %-10s %6d\n", t, label.empty() ? "-" : label.c_str(),
                          stage.tracks[t]);
            out << line;
        }
    }
    return out.str();
}

}  // namespace tonalith::cli
