/*
 * Runs the `lut` subcommand in one of two modes. With --check it measures an existing .cube or
 * Hald .png against the chain. Otherwise it samples the chain through the plug-in and writes a
 * .cube, a Hald PNG, an OpenColorIO folder, or a file plus a folder in one run. AddLutCommand
 * binds every option into a LutOptions. RunLut then validates the combination and refuses to
 * overwrite the chain's own file or, for --ocio, an existing file, all before the plug-in is
 * loaded or anything is written; the .cube lattice is sampled at most once and shared by -o and
 * --ocio.
 */
#include "cli/lut/lut_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/chain/block.h"
#include "cli/failure.h"
#include "cli/files/output_file.h"
#include "cli/limits.h"
#include "cli/lower_case.h"
#include "cli/lut/lut_export.h"
#include "cli/pictures/image_io.h"
#include "cli/plugin/plugin_host.h"
#include "cli/terminal_text.h"

namespace tonalith::cli {
namespace {

enum class LutFormat { kCube, kHald };

// The format comes from the output's extension in any case, so `look.CUBE` is a cube; anything
// other than .cube or .png fails before any sampling.
LutFormat FormatOf(const std::string& path) {
    const std::string extension = LowerCase(std::filesystem::path(path).extension().string());
    if (extension == ".cube") return LutFormat::kCube;
    if (extension == ".png") return LutFormat::kHald;
    throw Failure(path + ": unknown LUT format; name it .cube (3D LUT) or .png (Hald CLUT)");
}

void WriteTextFile(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.Write(text.data(), text.size());
    // Commit is reached only after the whole text has been handed to Write.
    out.Commit();
}

// Any name other than nearest or trilinear gives tetrahedral, the default; the --interp check
// limits the names to these three.
Interpolation InterpolationOf(const std::string& name) {
    if (name == "nearest") return Interpolation::kNearest;
    if (name == "trilinear") return Interpolation::kTrilinear;
    return Interpolation::kTetrahedral;
}

// A comma goes before each digit whose count of following digits is a multiple of three: 16777216
// has 8 digits, so commas go before indices 2 and 5, giving 16,777,216.
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

int Check(const LutOptions& options, const Chain& chain) {
    const Lattice lattice = ReadLutFile(options.check);
    PluginHost host(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    host.SetChain(ToBlock(chain));
    const LutError error = MeasureLutError(host, lattice, InterpolationOf(options.interpolation));
    // MeasureLutError sets `channels` to 256^3 × 3, so the divisor is never zero.
    const auto share = [&](uint64_t n) { return 100.0 * static_cast<double>(n) / static_cast<double>(error.channels); };
    std::printf("%s: %d points %s, %s, against apply on all 16,777,216 8-bit colours\n", TerminalText(options.check).c_str(),
                lattice.size, lattice.dimensions == 1 ? "per channel (1D)" : "per side", options.interpolation.c_str());
    std::printf("  maximum error: %.2f steps (mean %.3f)\n", error.maximum, error.mean);
    std::printf("  channels off by more than 1 step: %.3f%% (%s of %s)\n", share(error.overOne), Grouped(error.overOne).c_str(),
                Grouped(error.channels).c_str());
    std::printf("  channels off by more than 2 steps: %.3f%% (%s)\n", share(error.overTwo), Grouped(error.overTwo).c_str());
    // Flushed so that the report comes before the --max-error message on standard error when both
    // go to one terminal.
    std::fflush(stdout);
    // A negative maxError means --max-error was not given; kStepSlack is added so that a maximum
    // equal to the limit, up to rounding, does not fail.
    if (options.maxError >= 0 && error.maximum > options.maxError + kStepSlack) {
        std::fprintf(stderr, "tonalith: %s: maximum error %.2f steps is above --max-error %g\n", TerminalText(options.check).c_str(),
                     error.maximum, options.maxError);
        return 1;
    }
    return 0;
}

}  // namespace

CLI::App* AddLutCommand(CLI::App& app, LutOptions& options, const std::string& stageHelp) {
    auto* lut = app.add_subcommand(
        "lut", "export a chain as a 3D LUT: lut CHAIN -o look.cube | -o hald.png | --ocio DIR; lut --check FILE CHAIN");
    lut->add_option("chain", options.chainPath, "the chain: a look's name or a file (JSON or 680-byte block)");
    // With extra args disallowed, each --stage takes a single value, so a CHAIN that follows it is
    // not swallowed into `stages`.
    lut->add_option("--stage", options.stages, stageHelp)->allow_extra_args(false);
    lut->add_option("-o,--output", options.output, "the LUT to write: .cube (3D LUT) or .png (Hald CLUT)");
    lut->add_option("--size", options.size, "points per side of a .cube, 2..129 (default 65)")
        ->check(CLI::Range(kMinCubeSize, kMaxCubeSize));
    lut->add_option("--level", options.level, "level of a Hald CLUT, 2..16 (default 16: every 8-bit colour)")
        ->check(CLI::Range(kMinHaldLevel, kMaxHaldLevel));
    lut->add_option("--ocio", options.ocioFolder,
                    "write an OpenColorIO config with the chain as a look into this folder (an existing config.ocio "
                    "or cube there is refused unless --force)");
    lut->add_flag("--force", options.force, "with --ocio: replace an existing config.ocio and cube in the folder");
    lut->add_option("--check", options.check, "measure this .cube or Hald .png against the chain on every 8-bit colour");
    lut->add_option("--interp", options.interpolation, "interpolation for --check (default tetrahedral)")
        ->check(CLI::IsMember({"tetrahedral", "trilinear", "nearest"}));
    lut->add_option("--max-error", options.maxError, "with --check: exit with status 1 above this many 8-bit steps");
    lut->add_option("--plugin", options.plugin, "the plug-in library (default: next to the executable)");
    lut->footer("Examples:\n  tonalith lut examples/teal-orange.json -o teal-orange.cube\n"
                "  tonalith lut --level 8 examples/warm-film.json -o warm-film-hald.png\n"
                "  tonalith lut --check teal-orange.cube examples/teal-orange.json");
    return lut;
}

int RunLut(const LutOptions& options, const Chain& chain, const std::string& source) {
    // --check writes nothing, so it is handled first, and -o or --ocio given with it is an error
    // rather than being ignored.
    if (!options.check.empty()) {
        if (!options.output.empty() || !options.ocioFolder.empty())
            throw Failure("--check measures an existing LUT; it takes no -o or --ocio");
        return Check(options, chain);
    }
    if (options.output.empty() && options.ocioFolder.empty())
        throw Failure("lut needs -o FILE (.cube or .png) or --ocio DIR");
    std::optional<LutFormat> format;
    if (!options.output.empty()) {
        // The format is known only with -o; with --ocio alone it stays empty, which the --level
        // test below treats as not a Hald.
        format = FormatOf(options.output);
        // Only a chain read from a file can be overwritten; a chain built from --stage has no
        // chainPath.
        if (options.chainPath) RefuseOverwritingInput(*options.chainPath, options.output);
    }
    if (options.force && options.ocioFolder.empty()) throw Failure("--force is for --ocio DIR");
    // --level without -o also fails, because an empty format is not kHald; --size with --ocio
    // alone is allowed and sizes the config's cube.
    if (options.level && format != LutFormat::kHald) throw Failure("--level is for a Hald CLUT (-o FILE.png)");
    if (options.size && format == LutFormat::kHald) throw Failure("--size is for a .cube; a Hald CLUT takes --level");

    // Where --ocio writes, checked before anything is written: a folder's existing config is the
    // user's, replaced only when asked.
    const std::filesystem::path folder(options.ocioFolder);
    // The look's name is the chain file's stem, cut to the characters LookName keeps; a --stage
    // chain has no file and gets the fixed name.
    const std::string lookName =
        options.chainPath ? LookName(std::filesystem::path(source).stem().string()) : "tonalith-look";
    const std::string cubeFile = lookName + ".cube";
    if (!options.ocioFolder.empty()) {
        // Both files --ocio would write are checked against the chain's file and, unless --force,
        // against anything already there.
        const std::string ocioFiles[] = {(folder / "config.ocio").string(), (folder / cubeFile).string()};
        for (const std::string& path : ocioFiles)
            if (options.chainPath) RefuseOverwritingInput(*options.chainPath, path);
        std::error_code error;
        // symlink_status does not follow links, so a dangling link also counts as existing; a
        // failed status gives a type other than not_found and refuses as well.
        if (!options.force)
            for (const std::string& path : ocioFiles)
                if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found)
                    throw Failure(path + ": already exists; nothing written (--force replaces it)");
    }

    const std::string title = "Tonalith: " + std::filesystem::path(source).filename().string();
    // The plug-in is loaded only after every check above has passed.
    PluginHost host(options.plugin.empty() ? DefaultPluginPath() : options.plugin);
    host.SetChain(ToBlock(chain));
    const int cubeSize = options.size ? options.size : kDefaultCubeSize;
    std::optional<Lattice> cube;
    // Samples the cube on first use only, so -o FILE.cube together with --ocio runs the chain over
    // the lattice once and both files hold the same values.
    const auto cubeLattice = [&]() -> const Lattice& {
        if (!cube) cube = SampleLattice(host, cubeSize);
        return *cube;
    };

    if (format == LutFormat::kCube) WriteTextFile(options.output, CubeText(cubeLattice(), title));
    if (format == LutFormat::kHald) {
        const int level = options.level ? options.level : kDefaultHaldLevel;
        // A Hald of level L needs L^2 points per side and is sampled separately from the cube:
        // level 16 gives 256 points per side, every 8-bit code.
        const Image hald = HaldImage(SampleLattice(host, level * level), level);
        OutputFile out(options.output);
        WritePng(out.get(), hald, out.name());
        out.Commit();
    }
    if (!options.ocioFolder.empty()) {
        std::error_code error;
        // A folder that already exists is not an error; the cube is written before config.ocio,
        // which refers to it by name.
        std::filesystem::create_directories(folder, error);
        if (error) throw Failure(options.ocioFolder + ": cannot create the folder: " + error.message());
        WriteTextFile((folder / cubeFile).string(), CubeText(cubeLattice(), title));
        WriteTextFile((folder / "config.ocio").string(),
                      OcioConfig(lookName, cubeFile, title + ", a " + std::to_string(cubeSize) + "-point cube as a look"));
    }
    return 0;
}

}  // namespace tonalith::cli
