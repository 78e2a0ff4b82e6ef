/*
 * Corrects one input into one output, or many inputs into a folder, through the chain the plug-in
 * host holds. ApplyFile opens the input once and picks the output format. A picture is then read
 * whole, graded and written through an output file that is committed only at the end. A YUV4MPEG2
 * stream is handed to ProcessY4m with the video options. ApplyBatch works out every output path
 * first, refuses an unsafe batch, creates the folder and then calls ApplyFile for each input,
 * counting failures instead of stopping. The depth note goes through a flag shared by every copy
 * of the options, so a run says it at most once.
 */
#include "cli/commands/apply.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/chain/block.h"
#include "cli/chain/models.h"
#include "cli/commands/exit_status.h"
#include "cli/failure.h"
#include "cli/files/input_file.h"
#include "cli/files/output_file.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"
#include "cli/pictures/picture_format.h"
#include "cli/terminal_text.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {
namespace {

// The text passes through TerminalText before it reaches stderr.
void Note(const std::string& text) { std::fprintf(stderr, "tonalith: note: %s\n", TerminalText(text).c_str()); }

// A source deeper than 8 bits through a stage that works on 8-bit RGB: said once per run.
void NoteDepth(PluginHost& host, int bits, const ApplyOptions& options) {
    // The flag is shared through a shared_ptr, so the per-file copies of the options in a batch
    // all see one bool.
    if (*options.depthNoted) return;
    // The chain is decoded from the block the host stores, so the note describes the chain the
    // host will actually run.
    const Block block = host.StoredBlock();
    const std::string note = DepthNote(FromBlock(block.data(), block.size(), "the chain"), bits);
    // DepthNote gives "" for an 8-bit source or a chain that keeps depth. The flag then stays
    // false, so a later, deeper file in the batch can still be noted.
    if (note.empty()) return;
    *options.depthNoted = true;
    Note(note);
}

void WriteGraded(PluginHost& host, Image image, const std::string& inName, const std::string& output,
                 OutputFormat format, int quality) {
    // The channel count is taken before grading and handed to FinishGraded afterwards.
    const int channels = image.channels;
    // Set for every picture, because one host serves every file of a batch.
    host.SetLimitedRange(false);
    try {
        ApplyToImage(host, image);
    } catch (const Failure& e) {
        // The message is prefixed with the input's name, so a failure in a batch says which file
        // it was.
        throw Failure(inName + ": " + e.what());
    }
    const std::string shown = output == "-" ? "standard output" : output;
    for (const std::string& note : FinishGraded(image, channels, format)) Note(shown + ": " + note);
    if (format == OutputFormat::kJpeg && image.HasAlpha()) Note(shown + ": JPEG has no alpha; the alpha channel is dropped");
    // Commit is reached only if WritePicture returns, so a picture that fails to write is never
    // committed.
    OutputFile out(output);
    WritePicture(out.get(), image, format, quality, out.name());
    out.Commit();
}

// Used only when --format forces the format of batch outputs. PNG and any other format fall to
// ".png".
const char* Extension(OutputFormat format) {
    switch (format) {
    case OutputFormat::kJpeg: return ".jpg";
    case OutputFormat::kTiff: return ".tif";
    case OutputFormat::kY4m: return ".y4m";
    default: return ".png";
    }
}

}  // namespace

int ApplyFile(PluginHost& host, const std::string& input, const std::string& output, const ApplyOptions& options) {
    // Checked before the input is opened, so an output naming the input fails before anything is
    // read.
    RefuseOverwritingInput(input, output);
    // Opened once: its kind comes from the bytes its reader then gets again.
    InputFile in(input);
    // The output's name, --format, or the input's kind when neither says.
    const OutputFormat format = ChooseOutputFormat(output, options.format, in.kind());
    if (in.kind() != FileKind::kY4m) {
        Image image = ReadImage(in.get(), in.kind(), in.name(), options.maxPixels);
        NoteDepth(host, image.bitDepth, options);
        WriteGraded(host, std::move(image), in.name(), output, format, options.quality);
        return kExitSuccess;
    }
    // Opened before processing starts, so frames go out as they are corrected.
    OutputFile out(output);
    VideoOptions video;
    video.threads = options.threads;  // 0: BandCount's choice
    video.progress = options.progress;
    video.maxPixels = options.maxPixels;
    video.matrix = options.matrix;
    video.fullRange = options.fullRange;
    // Said before the first frame, and only when the guess shapes the colours: an RGB, CMYK or
    // HSV stage sees the R'G'B' the matrix makes.
    // A deep stream through a stage on 8-bit RGB is said too, once per run.
    video.started = [&](const Y4mHeader& header, bool guessed) {
        // noteGuessedMatrix is set only when the chain has a stage other than YCbCr.
        if (guessed && options.noteGuessedMatrix)
            Note(in.name() + ": read as " + MatrixName(header.matrix) + " by its frame size (YUV4MPEG2 carries no "
                 "matrix); --matrix bt601, bt709 or bt2020 says which it is");
        NoteDepth(host, header.bitDepth, options);
    };
    const Y4mResult result = ProcessY4m(in.get(), in.name(), out, host, video);
    out.Commit();
    // A non-empty cutShort means the stream ended inside a frame. The complete frames were already
    // written and the output is committed. The message says "frame" for exactly one and "frames"
    // otherwise, and the exit status is kExitCutShort.
    if (!result.cutShort.empty()) {
        std::fprintf(stderr, "tonalith: %s; the %lld complete frame%s before it went to %s\n",
                     TerminalText(result.cutShort).c_str(), static_cast<long long>(result.frames),
                     result.frames == 1 ? "" : "s", TerminalText(out.name()).c_str());
        return kExitCutShort;
    }
    return kExitSuccess;
}

int ApplyBatch(PluginHost& host, const std::vector<std::string>& inputs, const std::string& folder,
               const ApplyOptions& options, const std::vector<std::string>& alsoRead) {
    std::optional<OutputFormat> forced;
    if (!options.format.empty()) forced = FormatFromName(options.format);
    // For example, "shots/a.jpg" into "graded" with --format png gives "graded/a.png"; without
    // --format it gives "graded/a.jpg".
    const auto outputOf = [&](const std::string& input) {
        std::filesystem::path name = std::filesystem::path(input).filename();
        if (forced) name.replace_extension(Extension(*forced));
        return (std::filesystem::path(folder) / name).string();
    };
    // Every output is known before the first is written: a batch that would write over one of its
    // inputs, or twice into one file, is refused whole, with nothing changed.
    std::vector<PlannedWrite> plan;
    // "-" is left out of the plan; the loop below reports it as a failed input.
    for (const std::string& input : inputs)
        if (input != "-") plan.push_back({input, outputOf(input)});
    RefuseUnsafeBatch(plan, alsoRead);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // is_directory also catches a path that already exists as an ordinary file, for which
    // create_directories may give no error.
    if (error || !std::filesystem::is_directory(folder, error))
        throw Failure(folder + ": cannot use it as the output folder" + (error ? ": " + error.message() : ""));
    int failed = 0, done = 0;
    const int total = static_cast<int>(inputs.size());
    for (const std::string& input : inputs) {
        ++done;
        // "\r\033[K" returns to the line's start and clears it, so each progress line replaces the
        // last.
        if (options.progress) std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, total, TerminalText(input).c_str());
        try {
            // Standard input counts as one failure, and the other inputs go on.
            if (input == "-") throw Failure("standard input cannot be one of several inputs");
            ApplyOptions each = options;
            // Progress is turned off for each file's own run, so a video's progress does not break
            // the batch's line. depthNoted stays shared through the copy.
            each.progress = false;
            // A video cut short returns kExitCutShort and counts as failed here.
            if (ApplyFile(host, input, outputOf(input), each) != kExitSuccess) ++failed;
        } catch (const Failure& e) {
            if (options.progress) std::fprintf(stderr, "\r\033[K");
            std::fprintf(stderr, "tonalith: %s\n", TerminalText(e.what()).c_str());
            ++failed;
        }
    }
    if (options.progress) std::fprintf(stderr, "\r\033[K");
    // For example, three inputs with one failure print "2 of 3 written to graded; 1 failed".
    std::fprintf(stderr, "tonalith: %d of %d written to %s%s\n", total - failed, total, TerminalText(folder).c_str(),
                 failed ? ("; " + std::to_string(failed) + " failed").c_str() : "");
    return failed;
}

}  // namespace tonalith::cli
