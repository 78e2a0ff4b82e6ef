// `tonalith match`: its options and help.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/match/match.h"

namespace tonalith::cli {

CLI::App* AddMatchCommand(CLI::App& app, MatchOptions& options);

}  // namespace tonalith::cli
