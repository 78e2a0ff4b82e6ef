// tonalith: applies saved chains to pictures and to YUV4MPEG2 video through the plug-in.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/chain/chain_report.h"
#include "cli/chain/models.h"
#include "cli/chain/stage_option.h"
#include "cli/commands/apply.h"
#include "cli/commands/exit_status.h"
#include "cli/commands/usage.h"
#include "cli/demo/test_picture.h"
#include "cli/failure.h"
#include "cli/files/output_file.h"
#include "cli/looks/look_names.h"
#include "cli/grade/server.h"
#include "cli/limits.h"
#include "cli/lut/lut_command.h"
#include "cli/match/match_command.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"
#include "cli/pictures/picture_format.h"
#include "cli/plot/curve_probe.h"
#include "cli/plot/curves_svg.h"
#include "cli/plugin/plugin_host.h"
#include "cli/terminal_text.h"
#include "cli/video/band_pool.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {

// The bundled chain as JSON and the name it is shown under, used by Demo when no --chain is given.
extern const char* const kDefaultChainJson;
extern const char* const kDefaultChainName;

namespace {

// A chain with the label of where it came from: a file's path or "--stage". Warnings and curve
// titles use the label.
struct Named {
    Chain chain;
    std::string source;
};

// --stage options and a CHAIN file exclude each other. Each option becomes one stage, in the order
// given.
Named ResolveChain(const std::optional<std::string>& path, const std::vector<std::string>& stageOptions) {
    if (!stageOptions.empty()) {
        if (path) throw Failure("give either a CHAIN file or --stage options, not both");
        if (stageOptions.size() > kMaxChainStages) throw Failure("a chain has at most 10 stages");
        Named named{{}, "--stage"};
        for (const auto& text : stageOptions) named.chain.stages.push_back(ParseStageOption(text));
        return named;
    }
    // Neither a path nor stages: there is no chain to use.
    if (!path) throw Failure("no chain: give a CHAIN file or --stage 'MODEL: LABEL=VALUE, ...'");
    return {LoadChainFile(*path).chain, *path};
}

// The file a CHAIN argument names: a path as given, or a look by its name (see look_names.h).
std::string ChainFileOf(const std::string& argument, const std::optional<std::string>& extraLooks = std::nullopt) {
    // The resolver may return a note, for example about how the name was taken; it goes to stderr.
    const ChainArgument resolved = ResolveChainArgument(argument, LookFolders(extraLooks));
    if (resolved.note) std::fprintf(stderr, "tonalith: note: %s\n", TerminalText(*resolved.note).c_str());
    return resolved.path;
}

// Resolves the argument in place; an absent argument stays absent.
void ResolveChainFile(std::optional<std::string>& argument) {
    if (argument) argument = ChainFileOf(*argument);
}

void Warn(const Chain& chain, const std::string& source) {
    for (const auto& line : ChainWarnings(chain, source))
        std::fprintf(stderr, "tonalith: warning: %s\n", TerminalText(line).c_str());
}

// An empty --plugin means the default library path.
std::string PluginPath(const std::string& option) { return option.empty() ? DefaultPluginPath() : option; }

// Output goes through OutputFile and takes effect only at Commit.
void WriteText(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.Write(text.data(), text.size());
    out.Commit();
}

// Always PNG, whatever the path's extension; Demo's paths all end in .png.
void WriteImage(const std::string& path, const Image& image) {
    OutputFile out(path);
    WritePng(out.get(), image, out.name());
    out.Commit();
}

int Apply(const std::vector<std::string>& args, const std::vector<std::string>& stages, const std::string& plugin,
          ApplyOptions options, const std::string& folder) {
    // The CHAIN argument comes first unless --stage gives the chain.
    const size_t chainArgs = stages.empty() ? 1 : 0;
    // Without a folder there must be exactly CHAIN IN OUT (or IN OUT). With -o there is no OUT,
    // and at least one input is needed. For example, "apply look a.jpg b.jpg -o dir" gives
    // chainArgs 1 and inputs a.jpg and b.jpg.
    if (folder.empty() ? args.size() != chainArgs + 2 : args.size() < chainArgs + 1)
        throw Failure(!folder.empty() ? "apply -o FOLDER needs CHAIN and at least one input (see tonalith help apply)"
                       : stages.empty() ? "apply needs CHAIN IN OUT (see tonalith help apply)"
                                        : "apply with --stage needs IN OUT (see tonalith help apply)");
    const std::optional<std::string> chainPath = chainArgs ? std::optional<std::string>(ChainFileOf(args[0])) : std::nullopt;
    // Without a folder the last argument is OUT, so it is cut from the inputs.
    const std::vector<std::string> inputs(args.begin() + chainArgs, args.end() - (folder.empty() ? 1 : 0));
    if (chainPath && *chainPath == "-" && std::find(inputs.begin(), inputs.end(), "-") != inputs.end())
        throw Failure("the chain and the input cannot both come from standard input");
    // In folder mode the chain file goes to ApplyBatch as "alsoRead" instead.
    if (chainPath && folder.empty()) RefuseOverwritingInput(*chainPath, args.back());
    const Named named = ResolveChain(chainPath, stages);
    Warn(named.chain, named.source);
    // Progress lines appear only when stderr is a terminal.
    options.progress = isatty(STDERR_FILENO) != 0;
    // Only a stage outside YCbCr sees R'G'B' made with the matrix, so only then does a guessed
    // matrix matter. An empty chain gives false.
    options.noteGuessedMatrix = std::any_of(named.chain.stages.begin(), named.chain.stages.end(),
                                            [](const Stage& stage) { return stage.model != kYcbcr; });
    // The plug-in is loaded only after every argument check has passed.
    PluginHost host(PluginPath(plugin));
    host.SetChain(ToBlock(named.chain));
    if (!folder.empty()) {
        std::vector<std::string> chainFile;
        if (chainPath) chainFile.push_back(*chainPath);
        // ApplyBatch returns the count of failures, so any failure makes the whole run fail.
        return ApplyBatch(host, inputs, folder, options, chainFile) == 0 ? kExitSuccess : kExitFailure;
    }
    return ApplyFile(host, inputs[0], args.back(), options);
}

// Needs no plug-in. Warnings go to stdout here, as part of the listing.
int Show(const std::optional<std::string>& path, const std::vector<std::string>& stages) {
    const Named named = ResolveChain(path, stages);
    std::cout << FormatChainTable(named.chain);
    for (const auto& line : ChainWarnings(named.chain, named.source))
        std::cout << "warning: " << TerminalText(line) << "\n";
    return kExitSuccess;
}

int Convert(const std::vector<std::string>& args, const std::vector<std::string>& stages, const std::string& to) {
    const size_t wanted = stages.empty() ? 2 : 1;
    if (args.size() != wanted)
        throw Failure(stages.empty() ? "convert needs IN OUT (see tonalith help chain convert)"
                                      : "convert with --stage needs OUT (see tonalith help chain convert)");
    const std::string& output = args.back();
    // The form is chosen in rising priority: the opposite of IN's form (JSON for --stage), then
    // OUT's .json or .bin, then --to. For example, look.bin to out.txt gives JSON, and with --to
    // block it gives a block.
    ChainForm target = ChainForm::kBlock;
    std::string source = "--stage";
    Chain chain;
    if (stages.empty()) {
        source = ChainFileOf(args[0]);
        RefuseOverwritingInput(source, output);
        LoadedChain loaded = LoadChainFile(source);
        chain = loaded.chain;
        target = loaded.form == ChainForm::kJson ? ChainForm::kBlock : ChainForm::kJson;
    } else {
        chain = ResolveChain(std::nullopt, stages).chain;
        target = ChainForm::kJson;
    }
    // OUT's name says the form when it ends in .json or .bin (a look copied to mine.json stays
    // JSON); any other name gets the other form than IN's.
    if (const auto named = ChainFormOfName(output)) target = *named;
    if (to == "json") target = ChainForm::kJson;
    else if (to == "block") target = ChainForm::kBlock;
    if (target == ChainForm::kJson) {
        WriteText(output, ChainToJson(chain, source));
    } else {
        const Block block = ToBlock(chain);
        // The block's bytes are written as they are.
        WriteText(output, std::string(block.begin(), block.end()));
    }
    return kExitSuccess;
}

int Curves(const std::optional<std::string>& path, const std::vector<std::string>& stages, const std::string& output,
           const std::string& plugin) {
    // With --stage there is no file that OUT could overwrite.
    if (path) RefuseOverwritingInput(*path, output);
    const Named named = ResolveChain(path, stages);
    Warn(named.chain, named.source);
    // No chain is set on the host; ProbeCurves is given the chain itself.
    PluginHost host(PluginPath(plugin));
    const auto panels = ProbeCurves(host, named.chain);
    // The title uses the source's file name, so "--stage" shows as it is.
    WriteText(output, CurvesSvg(panels, "Tonalith curves: " + std::filesystem::path(named.source).filename().string()));
    return kExitSuccess;
}

int Demo(const std::string& folder, const std::optional<std::string>& chainPath, const std::string& plugin,
         const std::string& picture) {
    Named named = chainPath ? Named{LoadChainFile(*chainPath).chain, *chainPath}
                            : Named{ParseChainJson(kDefaultChainJson, kDefaultChainName), kDefaultChainName};
    Warn(named.chain, named.source);
    const std::filesystem::path dir(folder);
    const std::string paths[] = {(dir / "before.png").string(), (dir / "after.png").string(),
                                 (dir / "side-by-side.png").string(), (dir / "curves.svg").string()};
    // The picture and the chain may lie in the folder the demo writes into: never written over.
    std::vector<PlannedWrite> plan;
    // The picture, or "-" for the built-in chart, is paired with each of the four outputs. The
    // chain file is passed as also read, so none of the four paths may be one of these inputs.
    for (const std::string& path : paths) plan.push_back({picture.empty() ? "-" : picture, path});
    std::vector<std::string> chainFile;
    if (chainPath) chainFile.push_back(*chainPath);
    RefuseUnsafeBatch(plan, chainFile);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Only the error code is checked here, unlike the folder check in ApplyBatch.
    if (error) throw Failure(folder + ": cannot create the folder: " + error.message());
    const Image before = picture.empty() ? MakeTestPicture(480, 320) : ReadImage(picture);
    // A copy, so "before" stays ungraded for the side-by-side picture.
    Image after = before;
    PluginHost host(PluginPath(plugin));
    host.SetChain(ToBlock(named.chain));
    ApplyToImage(host, after);
    // Grading and probing both finish before the first file is written.
    const auto panels = ProbeCurves(host, named.chain);
    WriteImage(paths[0], before);
    WriteImage(paths[1], after);
    WriteImage(paths[2], SideBySide(before, after));
    WriteText(paths[3], CurvesSvg(panels, "Tonalith curves: " + std::filesystem::path(named.source).filename().string()));
    // The chain's label and each written path go to stdout.
    std::cout << "chain: " << TerminalText(named.source) << "\n";
    for (const auto& p : paths) std::cout << TerminalText(p) << "\n";
    return kExitSuccess;
}

}  // namespace
}  // namespace tonalith::cli

namespace tonalith::cli {
namespace {

// The top-level help's footer, followed by the exit statuses.
const char* const kToolNotes =
    "Pictures: PNG, JPEG, TIFF in; the output's extension picks PNG (8/16-bit), JPEG or TIFF (8/16-bit).\n"
    "The ICC profile, EXIF (orientation) and resolution are carried over.\n"
    "Video: YUV4MPEG2 4:4:4, 4:2:2 and 4:2:0 at 8 to 16 bits (grade: any file ffmpeg decodes).\n"
    "CMYK JPEGs are converted through their embedded profile, else $TONALITH_CMYK_PROFILE, else\n"
    "/usr/share/color/icc/ghostscript/default_cmyk.icc, else a plain formula; a note says which.\n"
    "A CHAIN is a file (a path with '/', or ending in .json, .txt or .bin) or a look's name\n"
    "('tonalith looks' lists them); give ./NAME for a file in the current folder.\n"
    "Run 'tonalith models' for every track of every model, 'tonalith help COMMAND' for a command.";

// The footer of "apply --help".
const char* const kApplyExamples =
    "Examples:\n"
    "  tonalith apply warm-film in.jpg out.jpg\n"
    "  tonalith apply ./my-look.json in.jpg out.jpg\n"
    "  tonalith apply --stage 'HSV: H(offs)=30, S(con2)=64' in.png out.tif\n"
    "  tonalith apply -q 90 examples/teal-orange.json in.tif out.jpg\n"
    "  tonalith apply --format png examples/warm-film.json - - < in.jpg > out.png\n"
    "  tonalith apply examples/bleach-bypass.json shots/*.jpg -o graded/\n"
    "  ffmpeg -i in.mp4 -pix_fmt yuv444p -f yuv4mpegpipe - \\\n"
    "    | tonalith apply --matrix bt709 examples/teal-orange.json - - \\\n"
    "    | ffmpeg -f yuv4mpegpipe -i - -pix_fmt yuv420p \\\n"
    "        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv out.mp4\n"
    "Video: YUV4MPEG2 carries no colour matrix; --matrix names it (default by frame size: bt709 above\n"
    "1024x576, else bt601). Tag the output with the input's (ffprobe -show_entries\n"
    "stream=color_space,color_range) so players show what was graded.";

const char* const kChainExamples =
    "Examples:\n"
    "  tonalith chain show look.bin\n"
    "  tonalith chain show --stage 'RGB: r(off)=10'\n"
    "  tonalith chain convert look.json look.bin";

}  // namespace
}  // namespace tonalith::cli

// Builds every subcommand's options on shared variables, handles the listing commands directly and
// sends the rest to the functions above. Every Failure, and any other exception, becomes a message
// and a failed exit status.
int main(int argc, char** argv) {
    using namespace tonalith::cli;
    // An interrupted run removes its temporary output; a closed pipe is a reported write error.
    InstallSignalCleanup();
    CLI::App app{"applies Tonalith colour-correction chains to pictures and to YUV4MPEG2 video", "tonalith"};
    // Zero subcommands are allowed so that --version alone works, and at most one may be given.
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "print the version, the plug-in it loads and the build");
    app.footer(std::string(kToolNotes) + "\n" + kExitStatusHelp);

    std::string plugin;
    // Shared by several subcommands, which works because only one subcommand runs.
    std::vector<std::string> stages, args;
    std::string output, to;
    std::optional<std::string> chainPath;
    const std::string stageHelp = "build the chain from the command line, e.g. 'HSV: H(offs)=30, S(con2)=64' (repeatable)";

    auto* apply = app.add_subcommand("apply", "apply a chain: apply CHAIN IN OUT, or CHAIN IN... -o FOLDER ('-' for a pipe)");
    apply->add_option("args", args, "CHAIN IN OUT, or IN OUT with --stage (CHAIN: a look's name or a chain file)");
    apply->footer(kApplyExamples);
    // Each --stage takes exactly one value; the option is repeated for more stages.
    apply->add_option("--stage", stages, stageHelp)->allow_extra_args(false);
    apply->add_option("--plugin", plugin, "the plug-in library (default: next to the executable)");
    ApplyOptions applyOptions;
    apply->add_option("-f,--format", applyOptions.format,
                      "output format: png, jpg, tif or y4m (default: by OUT's extension; for '-' and -o the input's)");
    apply->add_option("-q,--quality", applyOptions.quality, "JPEG quality 1..100 (default 95)")->check(CLI::Range(1, 100));
    std::string outputFolder;
    apply->add_option("-o,--output-folder", outputFolder,
                      "grade every input into this folder under its own name: apply CHAIN IN... -o FOLDER");
    // The help text names 8192x8192 as the size of the default limit.
    apply->add_option("--max-pixels", applyOptions.maxPixels,
                      "refuse pictures and video frames of more pixels than this, from their header (default " +
                          std::to_string(kDefaultMaxPixels) + ", 8192x8192)")
        ->check(CLI::Range(int64_t{1}, kMaxPixelsCeiling));

    // When --threads is not given, applyOptions.threads stays 0, the default of taking the cores
    // available.
    apply->add_option("--threads", applyOptions.threads,
                      "video: plug-in instances correcting each frame in bands (default: the cores available, at most " +
                          std::to_string(kMaxBands) + ")")
        ->check(CLI::Range(1, kMaxBands));
    // Sets the optional only when the option is given; left empty, the matrix is guessed by frame
    // size.
    apply->add_option_function<std::string>(
              "--matrix", [&](const std::string& name) { applyOptions.matrix = MatrixFromName(name); },
              "video: the stream's colour matrix, bt601, bt709 or bt2020 (default: bt709 for frames wider than 1024 or "
              "taller than 576, else bt601)")
        ->check(CLI::IsMember({"bt601", "bt709", "bt2020"}, CLI::ignore_case));
    // "full" gives true and "limited" gives false, in any case of letters. When the option is
    // absent the value stays empty, so the stream's tag decides.
    apply->add_option_function<std::string>(
              "--range", [&](const std::string& name) { applyOptions.fullRange = CLI::detail::to_lower(name) == "full"; },
              "video: the stream's range, limited or full (default: the stream's XCOLORRANGE tag, else limited)")
        ->check(CLI::IsMember({"limited", "full"}, CLI::ignore_case));

    auto* chain = app.add_subcommand("chain", "show or convert chains");
    chain->footer(kChainExamples);
    // "tonalith chain" alone is a usage error.
    chain->require_subcommand(1);
    auto* show = chain->add_subcommand("show", "print a chain as a table with labels");
    show->add_option("file", chainPath, "the chain: a look's name or a file (JSON or 680-byte block)");
    show->add_option("--stage", stages, stageHelp)->allow_extra_args(false);
    show->footer("Examples:\n  tonalith chain show look.bin\n  tonalith chain show --stage 'rgb: r(off)=10'");
    auto* convert = chain->add_subcommand("convert", "convert between the JSON form and the 680-byte block");
    convert->add_option("args", args, "IN OUT, or OUT with --stage");
    convert->add_option("--stage", stages, stageHelp)->allow_extra_args(false);
    convert->footer("Examples:\n  tonalith chain convert look.json look.bin\n  tonalith chain convert --stage 'YCbCr: Y(0con)=20' look.json");
    convert->add_option("--to", to, "the output form (default: what OUT's .json or .bin says, else the other form than IN's)")->check(CLI::IsMember({"json", "block"}));

    auto* curves = app.add_subcommand("curves", "draw each stage's curves as SVG");
    curves->add_option("chain", chainPath, "the chain: a look's name or a file (JSON or 680-byte block)");
    curves->add_option("--stage", stages, stageHelp)->allow_extra_args(false);
    curves->add_option("-o,--output", output, "the SVG file to write")->required();
    curves->add_option("--plugin", plugin, "the plug-in library (default: next to the executable)");
    curves->footer("Example:\n  tonalith curves examples/bleach-bypass.json -o curves.svg");

    std::string modelName;
    auto* models = app.add_subcommand("models", "list each model's tracks (index, label, range, default, what it does) and the depth it keeps");
    models->add_option("model", modelName, "only this model (RGB, YCbCr, CMYK, HSV)");
    models->footer("Examples:\n  tonalith models\n  tonalith models hsv");

    auto* looks = app.add_subcommand("looks", "list the looks a CHAIN can name: each look's name, what it does and its folder");
    looks->footer("Looks are chain files (NAME.json) in $XDG_DATA_HOME/tonalith/looks (else ~/.local/share/tonalith/looks),\n"
                  "then the installed share/tonalith/looks; a name in the first hides the same name in the second.\n"
                  "Examples:\n  tonalith looks\n  tonalith apply warm-film in.jpg out.jpg");

    std::vector<std::string> helpTopic;
    auto* help = app.add_subcommand("help", "explain the tool, or one command");
    help->add_option("command", helpTopic, "the command, e.g. apply or chain show");

    std::string demoFolder = "tonalith-demo";
    auto* demo = app.add_subcommand("demo", "apply a bundled chain to a built-in test picture");
    demo->add_option("-o,--output", demoFolder, "output folder (default ./tonalith-demo)");
    demo->add_option("--chain", chainPath, "use this chain instead of the bundled one");
    demo->add_option("--plugin", plugin, "the plug-in library (default: next to the executable)");
    std::string demoPicture;
    demo->add_option("--picture", demoPicture, "grade this picture instead of the built-in test chart");
    demo->footer("Examples:\n  tonalith demo -o tonalith-demo --chain examples/teal-orange.json\n"
                 "  tonalith demo --picture docs/photo/astronaut.jpg -o photo-demo");

    GradeServerOptions grade;
    auto* gradeCommand = app.add_subcommand("grade", "grade a picture or a video in the browser: grade PICTURE|VIDEO [CHAIN]");
    gradeCommand->add_option("picture", grade.picture, "the picture or video")->required();
    gradeCommand->add_option("chain", grade.chain, "the chain to start from: a look's name or a file (JSON or 680-byte block)");
    // Port 0, the default, means a free port.
    gradeCommand->add_option("--port", grade.port, "the port on 127.0.0.1 (default: a free one)")->check(CLI::Range(0, 65535));
    gradeCommand->add_option("--plugin", grade.plugin, "the plug-in library (default: next to the executable)");
    gradeCommand->add_option("--looks", grade.looks,
                             "a folder of looks (chain files) for the looks browser, beside the bundled ones and "
                             "$XDG_DATA_HOME/tonalith/looks");
    gradeCommand->add_flag("--open", grade.open, "open the page in the default browser (xdg-open)");
    gradeCommand->add_option("--max-pixels", grade.maxPixels,
                             "refuse a picture or video of larger frames than this, from its header (default " +
                                 std::to_string(kDefaultMaxPixels) + ", 8192x8192)")
        ->check(CLI::Range(int64_t{1}, kMaxPixelsCeiling));
    gradeCommand->footer("Examples:\n  tonalith grade photo.jpg examples/teal-orange.json --open\n"
                         "  tonalith grade --port 8080 clip.mp4 look.json");

    LutOptions lutOptions;
    // The lut and match subcommands are defined by their own modules on the same app.
    auto* lut = AddLutCommand(app, lutOptions, stageHelp);

    MatchOptions matchOptions;
    auto* match = AddMatchCommand(app, matchOptions);

    // The man page and the bash completion, written from these definitions at build time.
    std::string generateWhat;
    // The empty group hides the subcommand from the help.
    auto* generate = app.add_subcommand("generate-docs", "")->group("");
    generate->add_option("what", generateWhat)->required()->check(CLI::IsMember({"man", "bash-completion"}));
    generate->add_option("-o,--output", output)->required();

    // Checked before parsing, so a misspelled first word gets UnknownCommand's message instead of
    // CLI11's.
    if (argc > 1)
        if (const auto unknown = UnknownCommand(app, argv[1])) {
            std::fprintf(stderr, "tonalith: %s\n", TerminalText(*unknown).c_str());
            return kExitFailure;
        }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help prints and succeeds; every usage error is a failure like any other.
        return app.exit(e) == 0 ? kExitSuccess : kExitFailure;
    }
    try {
        // --version wins over any subcommand.
        if (version) {
            std::cout << VersionText(PluginPath(plugin));
            return kExitSuccess;
        }
        // Without a subcommand the help goes to stderr and the run fails.
        if (app.get_subcommands().empty()) {
            std::cerr << app.help();
            return kExitFailure;
        }
        if (*help) {
            std::string topic;
            // Words are joined with single spaces, so "help chain show" asks for "chain show".
            for (const auto& word : helpTopic) topic += (topic.empty() ? "" : " ") + word;
            std::cout << HelpText(app, topic);
            return kExitSuccess;
        }
        if (*models) {
            // A negative result from ModelFromName means the name is unknown; -1 with no name
            // lists every model.
            const int model = modelName.empty() ? -1 : ModelFromName(modelName);
            if (!modelName.empty() && model < 0)
                throw Failure("unknown model \"" + modelName + "\" (use RGB, YCbCr, CMYK or HSV)");
            std::cout << ModelsListing(model);
            return kExitSuccess;
        }
        if (*generate) {
            WriteText(output, generateWhat == "man" ? ManPage(app) : BashCompletion(app));
            return kExitSuccess;
        }
        if (*looks) {
            std::cout << LooksListing(LookFolders(std::nullopt));
            return kExitSuccess;
        }
        // Every CHAIN argument is a chain file's path or a look's name.
        ResolveChainFile(chainPath);
        if (*apply) return Apply(args, stages, plugin, applyOptions, outputFolder);
        if (*show) return Show(chainPath, stages);
        if (*convert) return Convert(args, stages, to);
        if (*curves) return Curves(chainPath, stages, output, plugin);
        if (*demo) return Demo(demoFolder, chainPath, plugin, demoPicture);
        if (*gradeCommand) {
            // The --looks folder is searched too when the chain is given by a look's name.
            if (grade.chain) grade.chain = ChainFileOf(*grade.chain, grade.looks);
            return RunGradeServer(grade);
        }
        if (*match) {
            if (!matchOptions.start.empty()) matchOptions.start = ChainFileOf(matchOptions.start);
            matchOptions.progress = isatty(STDERR_FILENO) != 0;
            std::cout << MatchReportText(matchOptions, RunMatch(matchOptions));
            return kExitSuccess;
        }
        if (*lut) {
            ResolveChainFile(lutOptions.chainPath);
            const Named named = ResolveChain(lutOptions.chainPath, lutOptions.stages);
            Warn(named.chain, named.source);
            return RunLut(lutOptions, named.chain, named.source);
        }
    } catch (const Failure& e) {
        std::fprintf(stderr, "tonalith: %s\n", TerminalText(e.what()).c_str());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tonalith: out of memory\n");
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tonalith: %s\n", TerminalText(e.what()).c_str());
        return kExitFailure;
    }
    // Reached only when a subcommand matches none of the branches above.
    return kExitFailure;
}
