// `apply`: one input corrected into one output, or many into a folder: pictures by the output's
// format, YUV4MPEG2 video as a stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/limits.h"
#include "cli/plugin/plugin_host.h"
#include "cli/video/video_encoding.h"

namespace tonalith::cli {

struct ApplyOptions {
    std::string format;  // --format, "" to go by the output's extension (or the input's kind)
    int quality = 95;    // JPEG
    bool progress = false;  // progress lines on stderr
    int64_t maxPixels = kDefaultMaxPixels;  // --max-pixels
    int threads = 0;     // video: plug-in instances correcting bands of a frame; 0 for the cores available
    // Whether this run has said that its chain takes a deep source down to 8-bit RGB: said once,
    // for the first such file, shared by every copy of the options.
    std::shared_ptr<bool> depthNoted = std::make_shared<bool>(false);
    std::optional<Matrix> matrix;   // video: --matrix; none guesses by frame size
    std::optional<bool> fullRange;  // video: --range; none follows the stream's XCOLORRANGE tag
    bool noteGuessedMatrix = false; // video: say which matrix was guessed (the chain turns pixels to RGB)
};

// IN and OUT may be "-" (standard input and output). The host holds the chain. Returns the exit
// status (a video cut short inside a frame is kExitCutShort); throws on failure.
int ApplyFile(PluginHost& host, const std::string& input, const std::string& output, const ApplyOptions& options);

// Every input into `folder` under its own name (the extension follows --format when given).
// A batch that would write over any of its inputs or over `alsoRead` (the chain file), or write
// two inputs into one file, is refused before anything is written. Otherwise a failed file is
// reported and the others go on; returns how many failed, after one summary line.
int ApplyBatch(PluginHost& host, const std::vector<std::string>& inputs, const std::string& folder,
               const ApplyOptions& options, const std::vector<std::string>& alsoRead = {});

}  // namespace tonalith::cli
