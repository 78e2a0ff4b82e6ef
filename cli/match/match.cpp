/*
 * Runs the match command: checks the inputs, reads either a pair of pictures or a LUT, builds
 * colours with targets from them, splits those into fit and held-out colours, and hands both to
 * FitChain through a ChainEvaluator on a loaded plug-in. The chain found is then set on the
 * plug-in and measured again through its picture or table path, and it is written only after that.
 * The anonymous helpers build the colour sets, test that two pictures are one picture, measure a
 * table point by point and draw progress. ReportMeasures and MatchReportText turn the report into
 * text.
 */
#include "cli/match/match.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/chain/track_keys.h"
#include "cli/demo/test_picture.h"
#include "cli/failure.h"
#include "cli/files/output_file.h"
#include "cli/lut/lut_export.h"
#include "cli/match/chain_evaluator.h"
#include "cli/match/chain_fitter.h"
#include "cli/match/shot_target.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"
#include "cli/plugin/plugin_host.h"
#include "cli/terminal_text.h"
#include "cli/video/band_pool.h"

namespace tonalith::cli {
namespace {

// Pixels of a pair the fit looks at: enough to hold a picture's colours, few enough for hundreds
// of evaluations in seconds.
constexpr size_t kMaxFitColours = 10000;
// Points per side of the grid of 8-bit colours a LUT is fitted on (with the natural colours).
constexpr int kLutGrid = 17;
// A 1D table, or one over another domain, is measured on a cube of this many points a side.
constexpr int kMeasureLattice = 33;
// Two pictures whose edges agree less than this are not the same picture.
constexpr double kMinEdgeAgreement = 0.3;

std::vector<int32_t> ParseModels(const std::string& list) {
    std::vector<int32_t> models;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        const int32_t model = ParseModel(Trim(name), "--models");
        // Repeated models are kept once, at their first place, so "rgb,hsv,rgb" gives rgb then
        // hsv.
        if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
    }
    if (models.empty()) throw Failure("--models needs at least one of rgb, ycbcr, hsv, cmyk");
    return models;
}

// Luma of a picture at 8-bit scale, grey or RGB, 8 or 16 bits.
std::vector<double> Luma(const Image& image) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    // 16-bit samples are scaled to 0..255, so 65535 gives 255 and both bit depths compare on one
    // scale.
    const double scale = image.bitDepth == 8 ? 1.0 : 255.0 / 65535.0;
    std::vector<double> y(n);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* p = &image.samples[i * image.channels];
        // RGB uses the Rec. 601 weights; for a grey picture the first sample is its luma.
        y[i] = scale * (image.channels <= 2 ? p[0] : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
    return y;
}

// How well the edges of two pictures line up: the correlation of their luma gradients'
// magnitudes. A grade keeps a picture's edges where they are (it may make them stronger or
// weaker, even invert them); another picture puts them elsewhere. 1 when neither has any edge.
double EdgeAgreement(const Image& a, const Image& b) {
    const std::vector<double> ya = Luma(a), yb = Luma(b);
    const int w = a.width, h = a.height;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    // Forward differences to the right and below: the last row and column are not visited, so i +
    // 1 and i + w stay inside the picture.
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double ga = std::hypot(ya[i + 1] - ya[i], ya[i + w] - ya[i]);
            const double gb = std::hypot(yb[i + 1] - yb[i], yb[i + w] - yb[i]);
            // Running sums for a Pearson correlation of the two gradient magnitudes, gathered in
            // one pass.
            sa += ga, sb += gb, saa += ga * ga, sbb += gb * gb, sab += ga * gb, n += 1;
        }
    // A picture one pixel wide or high has no neighbour pair to difference.
    if (n < 1) return 1;
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // A flat gradient map has no variance. Both flat counts as agreeing (1); one flat and the
    // other not counts as 0.
    if (va <= 1e-9 * n || vb <= 1e-9 * n) return va <= 1e-9 * n && vb <= 1e-9 * n ? 1 : 0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// Up to kMaxFitColours pixels of the pair, picked by `seed`, as colours with targets.
ColourSet PairColours(const Image& before, const Image& after, uint64_t seed) {
    const size_t n = static_cast<size_t>(before.width) * before.height;
    std::vector<size_t> pick(n);
    for (size_t i = 0; i < n; ++i) pick[i] = i;
    // This is a partial Fisher–Yates shuffle. Each of the first kMaxFitColours slots takes a
    // random index from those not yet picked, so no pixel is picked twice, and the same seed picks
    // the same pixels.
    if (n > kMaxFitColours) {
        std::mt19937_64 rng(seed);
        for (size_t k = 0; k < kMaxFitColours; ++k) std::swap(pick[k], pick[k + rng() % (n - k)]);
        pick.resize(kMaxFitColours);
        // Sorted back into picture order so the pixels are read in memory order; the sort does not
        // change which pixels are chosen.
        std::sort(pick.begin(), pick.end());
    }
    const auto sample = [](const Image& image, size_t i, int c) {
        return image.samples[i * image.channels + (image.channels <= 2 ? 0 : c)] / (image.bitDepth == 8 ? 255.0 : 65535.0);
    };
    ColourSet colours;
    for (size_t i : pick) {
        uint8_t in[3];
        double out[3];
        for (int c = 0; c < 3; ++c) {
            // Inputs are rounded to 8 bits, as the colour set takes them. Targets keep full
            // precision, so a 16-bit AFTER keeps its finer levels.
            in[c] = static_cast<uint8_t>(std::lround(sample(before, i, c) * 255.0));
            out[c] = sample(after, i, c);
        }
        colours.Add(in, out);
    }
    return colours;
}

// The natural colours a LUT is judged on: those of the built-in test chart (grey ramp, colour
// wheel, saturated and skin-tone patches), each once.
std::vector<uint8_t> NaturalColours() {
    const Image chart = MakeTestPicture(240, 160);
    std::vector<uint32_t> seen;
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < chart.samples.size() / chart.channels; ++i) {
        const uint16_t* p = &chart.samples[i * chart.channels];
        // Packs the three samples into one key, so that sort and unique leave each chart colour
        // once, however often it appears.
        const uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        seen.push_back(key);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (uint32_t key : seen) rgb.insert(rgb.end(), {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
    return rgb;
}

ColourSet LutColours(const Lattice& lattice, const std::vector<uint8_t>& natural, bool withGrid) {
    ColourSet colours;
    const auto add = [&](const uint8_t in[3]) {
        const double x[3] = {in[0] / 255.0, in[1] / 255.0, in[2] / 255.0};
        double out[3];
        LookUpColour(lattice, Interpolation::kTetrahedral, x, out);
        colours.Add(in, out);
    };
    for (size_t i = 0; i < natural.size(); i += 3) add(&natural[i]);
    if (withGrid)
        for (int b = 0; b < kLutGrid; ++b)
            for (int g = 0; g < kLutGrid; ++g)
                for (int r = 0; r < kLutGrid; ++r) {
                    // Rounds k·255/16 to the nearest level: k = 1 gives (510 + 16) / 32 = 16, k =
                    // 8 gives 128, and k = 16 gives 255.
                    const auto level = [](int k) { return static_cast<uint8_t>((k * 255 * 2 + kLutGrid - 1) / (2 * (kLutGrid - 1))); };
                    const uint8_t in[3] = {level(r), level(g), level(b)};
                    add(in);
                }
    return colours;
}

// Every point of the table against the chain's output there, through `apply`'s picture path, a
// plane at a time (a level-16 Hald CLUT has 16,777,216 points).
DifferenceStats LatticeDifference(PluginHost& host, const LabConverter& lab, const Lattice& lattice) {
    // A 3D table over the unit cube is compared at its own points with its own entries. Anything
    // else (a 1D table, or one over another domain) is looked up tetrahedrally on a 33-point cube.
    const bool own = lattice.dimensions == 3 && lattice.domainMin == std::array<float, 3>{0, 0, 0} &&
                     lattice.domainMax == std::array<float, 3>{1, 1, 1};
    const int size = own ? lattice.size : kMeasureLattice;
    const size_t points = static_cast<size_t>(size) * size;
    std::vector<double> differences;
    differences.reserve(points * size);
    std::vector<double> want(points * 3), got(points * 3);
    std::vector<cmsCIELab> a(points), z(points);
    // Called once per blue level b. want is laid out green-major and red-minor, the order in which
    // got is compared against it index by index.
    SampleLatticePlanes(host, size, [&](int b, const std::vector<float>& plane) {
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const size_t at = (static_cast<size_t>(g) * size + r) * 3;
                if (own) {
                    for (int c = 0; c < 3; ++c) want[at + c] = lattice.rgb[lattice.Index(r, g, b) + c];
                } else {
                    const double x[3] = {r / double(size - 1), g / double(size - 1), b / double(size - 1)};
                    LookUpColour(lattice, Interpolation::kTetrahedral, x, &want[at]);
                }
            }
        // The plane's floats are copied into doubles because FromRgb takes doubles; both sides are
        // clipped to 0..1 there before conversion.
        std::copy(plane.begin(), plane.end(), got.begin());
        lab.FromRgb(want.data(), points, a.data());
        lab.FromRgb(got.data(), points, z.data());
        // differences gathers size planes of size² values each, for example 35,937 for a 33-point
        // cube.
        for (size_t i = 0; i < points; ++i) differences.push_back(DeltaE2000(a[i], z[i]));
    });
    return Summarise(differences);
}

void WriteChain(const std::string& path, const Chain& chain, const std::string& source) {
    OutputFile out(path);
    // The file name decides the form: JSON text with the source noted, or otherwise the binary
    // block from ToBlock.
    if (ChainFormOfName(path) == ChainForm::kJson) {
        const std::string text = ChainToJson(chain, source);
        out.Write(text.data(), text.size());
    } else {
        const Block block = ToBlock(chain);
        out.Write(block.data(), block.size());
    }
    out.Commit();
}

void DrawProgress(double fraction) {
    // A fraction of 0.5 fills 15 of the 30 cells and prints 50%; the leading carriage return
    // redraws the same line.
    const int width = 30, filled = static_cast<int>(fraction * width + 0.5);
    std::fprintf(stderr, "\rmatch [%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<int>(fraction * 100 + 0.5));
    std::fflush(stderr);
}

}  // namespace

MatchReport RunMatch(const MatchOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const bool lutMode = !options.lut.empty();
    // The first test fails when both --lut and pictures are given, or neither; the second fails
    // when pictures are given but not exactly two.
    if (lutMode == !options.pictures.empty() || (!lutMode && options.pictures.size() != 2))
        throw Failure("match needs BEFORE AFTER, --shot SHOT REFERENCE or --lut FILE (see tonalith help match)");
    if (lutMode && options.shot) throw Failure("match takes --shot SHOT REFERENCE or --lut FILE, not both");
    const std::vector<std::string> inputs = lutMode ? std::vector<std::string>{options.lut} : options.pictures;
    // Checked for every input, and for the start chain, before anything is read or fitted.
    for (const std::string& input : inputs) RefuseOverwritingInput(input, options.output);
    if (!options.start.empty()) RefuseOverwritingInput(options.start, options.output);

    FitOptions fit;
    fit.maxStages = options.stages;
    fit.models = ParseModels(options.models);
    fit.seed = options.seed;
    fit.seconds = options.seconds;
    if (!options.start.empty()) {
        fit.start = LoadChainFile(options.start).chain;
        // A start chain longer than --stages raises the limit to its length, so polishing it never
        // has to drop a stage.
        if (static_cast<int>(fit.start->stages.size()) > fit.maxStages) fit.maxStages = static_cast<int>(fit.start->stages.size());
    }
    // Throws Failure(kMatchStopped). It is called between steps and from inside the fit's progress
    // callback, so a stop set mid-fit unwinds out of FitChain.
    const auto checkStop = [&options] {
        if (options.stop && options.stop->load()) throw Failure(kMatchStopped);
    };
    // When none of these is asked for, fit.progress stays empty.
    if (options.progress || options.onProgress || options.stop)
        fit.progress = [&options, checkStop](double fraction) {
            if (options.progress) DrawProgress(fraction);
            if (options.onProgress) options.onProgress(fraction);
            checkStop();
        };

    // Everything is read and checked before the plug-in is loaded.
    std::optional<Lattice> lattice;
    Image before, after;
    if (lutMode) {
        lattice = ReadLutFile(options.lut);
    } else {
        before = ReadImage(options.pictures[0]);
        after = ReadImage(options.pictures[1]);
    }
    // A shot's target is made from both pictures before anything is fitted; AFTER stands in for it.
    if (options.shot) {
        const ShotTarget target(before, after, options.pictures[1]);
        // From here on AFTER is the shot's target, so the fit and the picture measure both use it,
        // and the untouched measure compares BEFORE with it.
        after = target.Picture(before);
    } else if (!lutMode) {
        // A shot's target is made the size of SHOT, so only a plain pair needs these tests.
        if (before.width != after.width || before.height != after.height)
            throw Failure(options.pictures[1] + ": " + std::to_string(after.width) + "x" + std::to_string(after.height) + " where " +
                           options.pictures[0] + " is " + std::to_string(before.width) + "x" + std::to_string(before.height) +
                           ": not a pixel-aligned pair");
        // Catches pictures of the same size that are not one picture before and after a grade.
        if (EdgeAgreement(before, after) < kMinEdgeAgreement)
            throw Failure(options.pictures[1] + ": its edges do not line up with " + options.pictures[0] +
                           "'s: not the same picture before and after a grade");
    }

    // A stop set while reading ends the run before the plug-in is loaded.
    checkStop();
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    const std::unique_ptr<PluginHost> loaded =
        options.privatePlugin ? PluginHost::PrivateCopy(pluginPath) : std::make_unique<PluginHost>(pluginPath);
    PluginHost& host = *loaded;
    ChainEvaluator evaluator(host, BandCount(options.threads));
    const std::vector<uint8_t> natural = NaturalColours();
    // For a LUT: the natural colours plus a 17-point grid of 4,913 colours, all with the table's
    // output as target. For a pair: up to 10,000 pixels.
    ColourSet colours = lutMode ? LutColours(*lattice, natural, true) : PairColours(before, after, options.seed);
    // The split uses the same seed as the pixel pick, so with the same inputs it depends only on
    // --seed.
    auto [fitColours, heldOut] = HoldOut(colours, options.seed);
    fitColours.Prepare(evaluator.Lab());
    heldOut.Prepare(evaluator.Lab());
    const FitResult result = FitChain(evaluator, fitColours, heldOut, fit);
    if (options.progress) std::fputc('\n', stderr);
    checkStop();

    // The error reported is what the plug-in makes of the chain as written.
    MatchReport report;
    report.chain = result.chain;
    report.outOfTime = result.outOfTime;
    report.evaluations = evaluator.Evaluations();
    host.SetChain(ToBlock(result.chain));
    if (lutMode) {
        ColourSet naturalSet = LutColours(*lattice, natural, false);
        naturalSet.Prepare(evaluator.Lab());
        // Measured on the natural colours alone, without the grid, so each chart colour counts
        // once.
        std::vector<double> differences = evaluator.Differences(result.chain, naturalSet);
        report.natural = Summarise(differences);
        // LatticeDifference samples whatever chain the host holds, so the result chain is set
        // again after the evaluator has run.
        host.SetChain(ToBlock(result.chain));
        report.lattice = LatticeDifference(host, evaluator.Lab(), *lattice);
    } else {
        Image graded = before;
        // Runs the copy of BEFORE through the chain just set on the host, in place.
        ApplyToImage(host, graded);
        report.picture = PictureDifference(evaluator.Lab(), graded, after);
        // SHOT against its target with no chain at all: a baseline that the shot's own measure can
        // be read against.
        if (options.shot) report.untouched = PictureDifference(evaluator.Lab(), before, after);
    }
    checkStop();
    // Written only after every measure and the last stop check, so a stop or a failure up to here
    // writes nothing.
    WriteChain(options.output, result.chain, "tonalith match");
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

std::vector<ReportMeasure> ReportMeasures(const MatchOptions& options, const MatchReport& report) {
    // The stats are held by reference, so the returned measures are valid only as long as report
    // is.
    if (!options.lut.empty()) return {{"natural colours", report.natural, "colours"}, {"whole table", report.lattice, "points"}};
    if (options.shot)
        return {{"shot against its target", report.picture, "pixels"}, {"left untouched", report.untouched, "pixels"}};
    return {{"picture", report.picture, "pixels"}};
}

std::string MatchReportText(const MatchOptions& options, const MatchReport& report) {
    std::string text;
    char line[256];
    std::string models;
    for (const Stage& stage : report.chain.stages) models += std::string(models.empty() ? "" : ", ") + ModelName(stage.model);
    // One header line: the output name, the stage count with its plural, the stages' models in
    // order, the time, the evaluations, and a note when --seconds ended the fit.
    std::snprintf(line, sizeof line, "%s: %zu stage%s (%s) in %.1f s, %llu chains tried%s\n", TerminalText(options.output).c_str(),
                  report.chain.stages.size(), report.chain.stages.size() == 1 ? "" : "s", models.c_str(), report.seconds,
                  static_cast<unsigned long long>(report.evaluations),
                  report.outOfTime ? ", stopped by --seconds" : "");
    text += line;
    for (const ReportMeasure& m : ReportMeasures(options, report)) {
        // One line per measure from ReportMeasures, so this text and any other user of that list
        // show the same measures.
        std::snprintf(line, sizeof line, "  %s: CIEDE2000 mean %.4f, 95th percentile %.4f, maximum %.4f over %zu %s\n", m.what,
                      m.stats.mean, m.stats.p95, m.stats.maximum, m.stats.count, m.unit);
        text += line;
    }
    return text;
}

}  // namespace tonalith::cli
