// `tonalith grade`: the configuration window and a live preview in a browser, served from this
// process on 127.0.0.1 to whoever holds the access token printed at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/limits.h"

namespace tonalith::cli {

struct GradeServerOptions {
    std::string picture;
    std::optional<std::string> chain;
    std::string plugin;
    int port = 0;  // 0: a free port
    bool open = false;  // --open: the default browser on the page, through xdg-open
    int64_t maxPixels = kDefaultMaxPixels;  // --max-pixels: the largest picture or video frame
    std::optional<std::string> looks;  // --looks: a folder of looks beside the bundled and the user's
};

// Serves until SIGINT or SIGTERM; returns the exit status.
int RunGradeServer(const GradeServerOptions& options);

}  // namespace tonalith::cli
