// A chain fitted to a look, given as a pair of pictures (the same picture before
// and after a grade) or as a LUT (.cube, 1D or 3D, or a Hald CLUT picture), written as a chain
// file, with the error the plug-in reaches with it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cli/chain/chain.h"
#include "cli/match/colour_difference.h"

namespace tonalith::cli {

struct MatchOptions {
    std::vector<std::string> pictures;  // BEFORE AFTER, or SHOT REFERENCE with `shot`
    bool shot = false;                  // move SHOT's colour toward REFERENCE's look
    std::string lut, output, models = "rgb,ycbcr", start, plugin;
    int stages = 3;
    uint64_t seed = 1;
    double seconds = 30;
    int threads = 0;  // 0: one per core
    bool progress = false;
    // For a caller that runs the fit in the background: told the fraction done now and then, and
    // a stop flag that, once set, ends the fit with Failure(kMatchStopped) and nothing written.
    std::function<void(double)> onProgress;
    const std::atomic<bool>* stop = nullptr;
    bool privatePlugin = false;  // load a private copy: the process already holds the plug-in
};

inline constexpr const char* kMatchStopped = "match stopped before it finished";

struct MatchReport {
    Chain chain;
    double seconds = 0;
    bool outOfTime = false;
    uint64_t evaluations = 0;  // chains run through the plug-in while fitting
    DifferenceStats picture;   // pair: every pixel of BEFORE through the written chain against AFTER;
                               // shot: every pixel of SHOT through it against the target made for it
    DifferenceStats untouched; // shot: SHOT itself against that target
    DifferenceStats natural;   // LUT: natural colours
    DifferenceStats lattice;   // LUT: every point of the table
};

// Fits, writes the chain and returns what the fit reached; throws Failure with nothing written.
MatchReport RunMatch(const MatchOptions& options);
// What a report measures (for a LUT: the natural colours and the whole table; for a shot: the
// shot against its target and left untouched; for a pair: the picture), for the command's text and
// the grade page's report alike.
struct ReportMeasure {
    const char* what;
    const DifferenceStats& stats;
    const char* unit;
};
std::vector<ReportMeasure> ReportMeasures(const MatchOptions& options, const MatchReport& report);
// The report as the command prints it.
std::string MatchReportText(const MatchOptions& options, const MatchReport& report);

}  // namespace tonalith::cli
