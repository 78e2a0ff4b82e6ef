// The looks at hand in `tonalith grade`: the looks in the folders LookFolders gives (the bundled
// ones, the user's own and the folder --looks names), each named by its file name; and a
// thumbnail of each on the picture being graded, made through a private instance of the plug-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/chain/chain.h"
#include "cli/looks/look_names.h"
#include "cli/plugin/plugin_host.h"

namespace tonalith::cli {

class GradeSession;

class LookLibrary {
public:
    LookLibrary(std::vector<std::filesystem::path> folders, std::string pluginPath);
    ~LookLibrary();

    // [{"name", "folder", "stages": [model names]} or with "error" for a file that is no chain],
    // by name; a name in a later folder hides the same name in an earlier one.
    nlohmann::json List();
    // The look's chain; a name that is not there, or a file that is no chain, throws BadRequest.
    Chain ChainOf(const std::string& name);
    // The look on a small copy of the picture (or video frame) as it is now, as PNG: made once
    // per look file and picture.
    std::string Thumbnail(GradeSession& session, const std::string& name);
    // Thumbnails are at most this many pixels across.
    static constexpr int kThumbnailSide = 160;

private:
    LookFile Find(const std::string& name) const;

    std::vector<std::filesystem::path> folders_;
    std::string pluginPath_;
    std::mutex mutex_;
    std::unique_ptr<PluginHost> host_;  // made on the first thumbnail
    struct Cached {
        std::filesystem::file_time_type written;
        uint64_t picture = 0;
        std::string png;
    };
    std::map<std::string, Cached> thumbnails_;  // by path
};

// Opens the look as the chain (one undo step), or with `append` adds its stages after the
// chain's; returns the dialog's state. More than ten stages in all throws BadRequest.
std::string OpenLook(GradeSession& session, LookLibrary& looks, const std::string& name, bool append);

}  // namespace tonalith::cli
