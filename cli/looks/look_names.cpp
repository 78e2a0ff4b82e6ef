/*
 * Turns a CHAIN argument into a file to read, and lists the looks that can be named. LookFolders
 * builds the ordered list of folders to search. ScanLooks maps each NAME.json stem to its file,
 * and a later folder overwrites an earlier one. ResolveChainArgument and LooksListing both rescan
 * the folders on every call, so a look added between calls is seen. The listing also rescans
 * folder by folder to report which earlier copies each winning look hides.
 */
#include "cli/looks/look_names.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "cli/chain/chain_file.h"
#include "cli/failure.h"
#include "cli/install_paths.h"
#include "cli/lower_case.h"
#include "cli/plugin/plugin_host.h"
#include "cli/terminal_text.h"

namespace tonalith::cli {
namespace {

// The looks hidden by a later folder's of the same name, by name, for the listing.
std::map<std::string, std::vector<std::filesystem::path>> HiddenLooks(const std::vector<std::filesystem::path>& folders) {
    std::map<std::string, std::vector<std::filesystem::path>> hidden;
    std::map<std::string, std::filesystem::path> seen;
    for (const auto& folder : folders)
        for (const auto& [name, look] : ScanLooks({folder})) {
            // When a name is in three folders, both the first and the second folder are recorded
            // as hidden, each pushed when the next copy is met; `seen` always holds the latest
            // folder.
            if (const auto before = seen.find(name); before != seen.end()) hidden[name].push_back(before->second);
            seen[name] = folder;
        }
    return hidden;
}

std::string KnownNames(const std::map<std::string, LookFile>& looks) {
    if (looks.empty()) return "there are no looks (tonalith looks shows where they are looked for)";
    std::string list;
    // Names come out sorted, as the map orders them, joined by commas: {cool, warm} gives "looks:
    // cool, warm".
    for (const auto& [name, look] : looks) list += (list.empty() ? "" : ", ") + name;
    return "looks: " + list;
}

}  // namespace

std::vector<std::filesystem::path> LookFolders(const std::optional<std::string>& extra) {
    const std::filesystem::path dir = ExecutableDirectory();
    // The bundled folders come first so that the user's folder and `extra` can override them; the
    // installed path is normalised lexically, which folds away any `..` steps that
    // kInstalledLooksFolder holds.
    std::vector<std::filesystem::path> folders = {dir / "looks", (dir / kInstalledLooksFolder).lexically_normal()};
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute XDG_DATA_HOME is used; otherwise an absolute HOME supplies the default, and
    // with neither, no user folder is added.
    if (data && *data == '/') folders.push_back(std::filesystem::path(data) / "tonalith" / "looks");
    else if (home && *home == '/') folders.push_back(std::filesystem::path(home) / ".local" / "share" / "tonalith" / "looks");
    // `extra` goes last, so its looks win over every other folder's.
    if (extra) folders.emplace_back(*extra);
    return folders;
}

std::map<std::string, LookFile> ScanLooks(const std::vector<std::filesystem::path>& folders) {
    std::map<std::string, LookFile> found;
    for (const auto& folder : folders) {
        std::error_code error;
        // A missing or unreadable folder sets `error` and ends that folder's loop without
        // throwing; an error while stepping likewise stops only that folder.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& path = it->path();
            std::error_code statError;
            // A stat failure counts as not a regular file, so the entry is skipped; this extension
            // test is case-sensitive, unlike IsChainPath's.
            if (path.extension() != ".json" || !it->is_regular_file(statError)) continue;
            // Assignment rather than insert lets a later folder's file replace an earlier one with
            // the same stem; `a.b.json` is named `a.b`.
            found[path.stem().string()] = {path, folder};
        }
    }
    return found;
}

bool IsChainPath(const std::string& argument) {
    if (argument == "-" || argument.find('/') != std::string::npos) return true;
    // Lower-cased, so `Warm.JSON` is a path too; a bare `warm` has no extension and is taken as a
    // name.
    const std::string extension = LowerCase(std::filesystem::path(argument).extension().string());
    return extension == ".json" || extension == ".txt" || extension == ".bin";
}

ChainArgument ResolveChainArgument(const std::string& argument, const std::vector<std::filesystem::path>& folders) {
    if (IsChainPath(argument)) return {argument, std::nullopt};
    // Only names reach this line; an empty argument has no slash and no extension, so IsChainPath
    // does not take it as a path.
    if (argument.empty()) throw Failure("the chain is an empty name: give a look's name or a chain file");
    const auto looks = ScanLooks(folders);
    std::error_code error;
    // An error while checking counts as no file here, so the look, or the failure below, decides.
    const bool fileHere = std::filesystem::exists(argument, error);
    const auto look = looks.find(argument);
    // No look has the name: a file of that name here is what was meant (a chain file named
    // without an extension, a FIFO), and nothing is shadowed.
    if (look == looks.end() && fileHere) return {argument, std::nullopt};
    if (look == looks.end()) throw Failure("no look \"" + argument + "\" and no such file (" + KnownNames(looks) + ")");
    ChainArgument resolved{look->second.path.string(), std::nullopt};
    // When a look and a file share a name, the look wins; the note shows how to reach the file as
    // ./NAME, which IsChainPath takes as a path.
    if (fileHere)
        resolved.note = "./" + argument + " exists; the look \"" + argument + "\" is used; give ./" + argument +
                        " to use the file";
    return resolved;
}

std::string LooksListing(const std::vector<std::filesystem::path>& folders) {
    const auto looks = ScanLooks(folders);
    const auto hidden = HiddenLooks(folders);
    size_t width = 0;
    // The width is measured on the text as shown, so the padding below (width minus shown size,
    // plus two) is never negative and the descriptions line up.
    for (const auto& [name, look] : looks) width = std::max(width, TerminalText(name).size());
    std::string text;
    for (const auto& [name, look] : looks) {
        std::string description;
        try {
            // Each look's file is loaded to show its description; a Failure becomes that look's
            // line, so one bad look does not stop the listing.
            description = LoadChainFile(look.path.string()).chain.description;
            if (description.empty()) description = "(no description)";
        } catch (const Failure& e) {
            description = std::string("(not a chain: ") + e.what() + ")";
        }
        const std::string shown = TerminalText(name);
        text += shown + std::string(width - shown.size() + 2, ' ') + TerminalText(description) + "  (in " +
                TerminalText(look.folder.string());
        if (const auto h = hidden.find(name); h != hidden.end())
            for (const auto& folder : h->second) text += "; hides the one in " + TerminalText(folder.string());
        text += ")\n";
    }
    if (looks.empty()) text += "no looks\n";
    text += "Looked for in (a look hides one of the same name in a folder before it):";
    for (const auto& folder : folders) text += " " + TerminalText(folder.string());
    return text + "\n";
}

}  // namespace tonalith::cli
