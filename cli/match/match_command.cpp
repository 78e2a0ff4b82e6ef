/*
 * Registers the match subcommand on a CLI11 app and binds each option straight into a MatchOptions
 * that RunMatch later reads. Ranges are checked here, at parsing. Rules between options (a pair, a
 * shot or a LUT, and not both) are left to RunMatch.
 */
#include "cli/match/match_command.h"

#include "cli/chain/chain.h"
#include "cli/video/band_pool.h"

namespace tonalith::cli {

CLI::App* AddMatchCommand(CLI::App& app, MatchOptions& options) {
    auto* match = app.add_subcommand(
        "match", "fit a chain to a look: match BEFORE AFTER -o CHAIN, match --shot SHOT REFERENCE -o CHAIN, or match --lut FILE -o CHAIN");
    // Positional and of any count; RunMatch requires exactly two unless --lut is given.
    match->add_option("pictures", options.pictures, "BEFORE AFTER: the same picture before and after a grade (with --shot: SHOT REFERENCE)");
    match->add_flag("--shot", options.shot, "move SHOT's colour toward REFERENCE's look (best another shot of the same scene)");
    match->add_option("--lut", options.lut, "fit this .cube (1D or 3D) or Hald CLUT .png instead of a pair");
    match->add_option("-o,--output", options.output, "the chain to write: .json, anything else the 680-byte block")->required();
    match->add_option("--stages", options.stages, "at most this many stages, 1..10 (default 3)")->check(CLI::Range(1, kMaxChainStages));
    // This default replaces FitOptions' own list of models, because RunMatch always parses this
    // string into the fit's models.
    match->add_option("--models", options.models, "the models a stage may take, comma-separated: rgb, ycbcr, hsv, cmyk (default rgb,ycbcr)");
    match->add_option("--start", options.start, "polish this chain instead of starting from scratch");
    match->add_option("--seed", options.seed, "picks the pixels and the order tracks are tried in (default 1)");
    match->add_option("--seconds", options.seconds, "time budget of the fit, 1..3600 (default 30)")->check(CLI::Range(1.0, 3600.0));
    // If the option is not given, threads stays 0, the one-per-core default.
    match->add_option("--threads", options.threads, "plug-in instances evaluating in parallel (default: the cores available)")
        ->check(CLI::Range(1, kMaxBands));
    match->add_option("--plugin", options.plugin, "the plug-in library (default: next to the executable)");
    match->footer("Examples:\n  tonalith match before.png after.png -o look.json\n"
                  "  tonalith match --shot scene2.png scene1.png -o scene2.json\n"
                  "  tonalith match --lut film.cube -o film.json\n"
                  "  tonalith match --lut hald.png --stages 2 --models rgb,ycbcr -o look.bin");
    return match;
}

}  // namespace tonalith::cli
