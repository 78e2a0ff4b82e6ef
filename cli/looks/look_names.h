// Looks by name, for every command that takes a CHAIN: an argument is either a path to a chain
// file or the name of a look in the looks folders (LookFolders: the build tree's, the installed
// ones, the user's, and `grade --looks`), and never silently the other.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tonalith::cli {

// Where looks are found, later folders first to lose a name to none: the bundled looks (the build
// tree's, then the installed ones), the user's ($XDG_DATA_HOME/tonalith/looks, else
// ~/.local/share/tonalith/looks), then `extra` (`grade --looks`).
std::vector<std::filesystem::path> LookFolders(const std::optional<std::string>& extra);

struct LookFile {
    std::filesystem::path path;
    std::filesystem::path folder;
};

// Every look in the folders (NAME.json), by name: a name in a later folder hides the same name in
// an earlier one. Folders that are missing or unreadable give none.
std::map<std::string, LookFile> ScanLooks(const std::vector<std::filesystem::path>& folders);

// A CHAIN argument is a path when it holds a '/', ends in a chain file's extension (.json, .txt,
// .bin, in any case) or is "-" (standard input); anything else is a look's name.
bool IsChainPath(const std::string& argument);

struct ChainArgument {
    std::string path;                 // the file to read
    std::optional<std::string> note;  // one line for standard error, when there is something to know
};

// The file a CHAIN argument names. A path is taken as it is. A name is the look of that name;
// when ./NAME exists too, the look is still used (a name means the same look in every folder)
// and the note says how to give the file. A name no look has is the file of that name here if
// there is one (nothing is shadowed then); else it throws Failure listing the looks there are.
ChainArgument ResolveChainArgument(const std::string& argument, const std::vector<std::filesystem::path>& folders);

// `tonalith looks`: one line per look, its name, its description (or why it cannot be read) and
// the folder it was found in; a name hidden by a later folder's says so.
std::string LooksListing(const std::vector<std::filesystem::path>& folders);

}  // namespace tonalith::cli
