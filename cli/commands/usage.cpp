/*
 * Turns the configured CLI11 command tree into the tool's user-facing text: a version report, an
 * unknown-command message, plain help, a troff man page and a bash completion script. Every
 * generator walks the tree through Commands, so only commands with a group are listed; FindCommand
 * alone also reaches hidden ones. The man page recurses through ManCommand. Help gathers nested
 * names with a self-passing lambda. Completion walks the tree with an explicit stack and emits one
 * case arm per command path. Nothing here parses arguments: each function reads the app and
 * returns a string.
 */
#include "cli/commands/usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "cli/failure.h"

#ifndef TONALITH_VERSION
// Defaults so this still compiles when the build passes no version or build type.
#define TONALITH_VERSION "unknown"
#endif
#ifndef TONALITH_BUILD_TYPE
#define TONALITH_BUILD_TYPE "unknown"
#endif

namespace tonalith::cli {
namespace {

// CLI11 treats a subcommand with an empty group as hidden; filtering on it keeps hidden commands
// out of help, the man page, completion and the known-name list.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

// Finds a command by its words ("chain show"), hidden ones included; `prefix` gets the words
// before the last, for the usage line.
const CLI::App* FindCommand(const CLI::App& app, const std::string& path, std::string* prefix = nullptr) {
    std::istringstream words(path);
    const CLI::App* at = &app;
    if (prefix) *prefix = "tonalith";
    for (std::string word; words >> word;) {
        // For "chain show": the first word finds chain while still at the app, so nothing is
        // appended; the second appends " chain", leaving prefix "tonalith chain" and returning
        // show.
        if (prefix && at != &app) *prefix += " " + at->get_name();
        const CLI::App* next = nullptr;
        // Should two subcommands share a name, the last one wins, since next is overwritten.
        for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == word) next = sub;
        if (!next) return nullptr;
        at = next;
    }
    // An empty or blank path returns the app itself, which HelpText takes as a request for the
    // whole tool.
    return at;
}

std::string OptionNames(const CLI::Option* option) {
    std::string names;
    // A short "o" and a long "output" give "-o, --output".
    for (const auto& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const auto& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    return names;
}

// troff escapes: a leading dot or quote, and backslashes and hyphens in text.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        // troff reads "\e" as a printed backslash and "\-" as a minus sign.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line starting with a dot or quote would be read as a request; the zero-width "\&" makes it
    // text. Only the first character is checked, so multi-line footers are passed one line at a
    // time.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

void ManCommand(std::ostringstream& out, const CLI::App& command, const std::string& prefix) {
    // With prefix "chain" and command "show" the heading is "chain show"; top-level commands get
    // an empty prefix.
    const std::string name = prefix.empty() ? command.get_name() : prefix + " " + command.get_name();
    out << ".SS \"" << Roff(name) << "\"\n" << Roff(command.get_description()) << "\n";
    for (const CLI::Option* option : command.get_options()) {
        // The help flag is skipped under either name CLI11 gives it; the check below catches it
        // after formatting.
        if (option->get_name() == "--help" || option->get_name() == "-h,--help") continue;
        const std::string names = option->get_positional() ? option->get_name() : OptionNames(option);
        if (names.empty() || names == "-h, --help") continue;
        out << ".TP\n.B " << Roff(names) << "\n" << Roff(option->get_description()) << "\n";
    }
    const std::string footer = command.get_footer();
    // A footer of just a newline counts as none.
    if (!footer.empty() && footer != "\n") {
        out << ".PP\n.nf\n";
        std::istringstream lines(footer);
        for (std::string line; std::getline(lines, line);) out << Roff(line) << "\n";
        out << ".fi\n";
    }
    // Nested commands follow their parent, headed by their full path.
    for (const CLI::App* sub : Commands(command)) ManCommand(out, *sub, name);
}

}  // namespace

std::string VersionText(const std::string& pluginPath) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable plug-in as "(not found)" instead of
    // throwing.
    const bool found = std::filesystem::is_regular_file(pluginPath, error);
    std::ostringstream out;
    out << "tonalith " << TONALITH_VERSION << "\n"
        << "plug-in: " << pluginPath << (found ? "" : " (not found)") << "\n"
        << "build: " << TONALITH_BUILD_TYPE << ", "
#if defined(__clang__)
        << "clang "
#elif defined(__GNUC__)
        << "g++ "
#endif
        << __VERSION__ << ", C++ " << __cplusplus << "\n";
    return out.str();
}

std::optional<std::string> UnknownCommand(const CLI::App& app, const std::string& first) {
    // Empty words, options and any known command, hidden ones included, give no message; the list
    // offered names only visible top-level commands.
    if (first.empty() || first[0] == '-' || FindCommand(app, first)) return std::nullopt;
    std::string names;
    for (const CLI::App* sub : Commands(app)) names += (names.empty() ? "" : ", ") + sub->get_name();
    return "unknown command \"" + first + "\" (commands: " + names + "; see tonalith help)";
}

std::string HelpText(const CLI::App& app, const std::string& command) {
    std::string prefix;
    const CLI::App* found = FindCommand(app, command, &prefix);
    if (!found) throw Failure("no command \"" + command + "\" to explain (see tonalith help)");
    // The prefix becomes the program name in the usage line, e.g. "tonalith chain".
    if (found != &app) return found->help(prefix);
    // The whole tool: every command with a line each, nested ones by their full name. (The app's
    // own help() describes the command that was parsed, here `help` itself.)
    std::vector<std::pair<std::string, const CLI::App*>> lines;
    // The lambda passes itself as self to recurse; the order is depth-first, each parent before
    // its children.
    const auto add = [&lines](const auto& self, const CLI::App& at, const std::string& path) -> void {
        for (const CLI::App* sub : Commands(at)) {
            const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
            lines.emplace_back(name, sub);
            self(self, *sub, name);
        }
    };
    add(add, app, "");
    size_t width = 0;
    // With names "chain" and "chain show", width is 10: "chain" gets 7 spaces and "chain show" 2,
    // so descriptions line up.
    for (const auto& [name, sub] : lines) width = std::max(width, name.size());
    std::ostringstream out;
    out << app.get_description() << "\n"
        << "Usage: tonalith COMMAND [OPTIONS] [ARGUMENTS]   (tonalith --version, tonalith help COMMAND)\n\n"
        << "Commands:\n";
    for (const auto& [name, sub] : lines)
        out << "  " << name << std::string(width - name.size() + 2, ' ') << sub->get_description() << "\n";
    const std::string footer = app.get_footer();
    if (!footer.empty()) out << "\n" << footer << "\n";
    return out.str();
}

std::string ManPage(const CLI::App& app) {
    std::ostringstream out;
    out << ".TH TONALITH 1 \"\" \"tonalith " << TONALITH_VERSION << "\" \"User Commands\"\n"
        << ".SH NAME\ntonalith \\- " << Roff(app.get_description()) << "\n"
        << ".SH SYNOPSIS\n.B tonalith\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n"
        << ".SH COMMANDS\n";
    // Only visible top-level commands start the walk; ManCommand reaches the rest.
    for (const CLI::App* sub : Commands(app)) ManCommand(out, *sub, "");
    const std::string footer = app.get_footer();
    if (!footer.empty()) {
        out << ".SH NOTES\n.nf\n";
        std::istringstream lines(footer);
        for (std::string line; std::getline(lines, line);) out << Roff(line) << "\n";
        out << ".fi\n";
    }
    out << ".SH EXIT STATUS\n0 when everything asked for was written, non\\-zero otherwise.\n"
        << ".SH SEE ALSO\n.BR ffmpeg (1)\n";
    return out.str();
}

std::string BashCompletion(const CLI::App& app) {
    std::ostringstream out;
    out << "# bash completion for tonalith (generated by tonalith itself)\n"
        << "_tonalith() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} path=\"\" i word\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        [[ $word == -* ]] && continue\n"
        << "        case \"$path|$word\" in\n";
    std::vector<std::pair<std::string, const CLI::App*>> all;
    // An explicit stack of (path, command) pairs, starting at the app with path "". Every visited
    // pair lands in all, so the later case blocks have one arm per path, the root included.
    std::vector<std::pair<std::string, const CLI::App*>> todo{{"", &app}};
    while (!todo.empty()) {
        auto [path, at] = todo.back();
        todo.pop_back();
        all.push_back({path, at});
        for (const CLI::App* sub : Commands(*at)) {
            const std::string child = path.empty() ? sub->get_name() : path + " " + sub->get_name();
            // Non-option words rebuild the path in the script: "|chain" sets path "chain", then
            // "chain|show" sets "chain show". Other words leave it unchanged.
            out << "            \"" << path << "|" << sub->get_name() << "\") path=\"" << child << "\" ;;\n";
            todo.push_back({child, sub});
        }
    }
    out << "        esac\n    done\n";
    // Options that take one of a few words (CLI11's IsMember check, "TEXT:{a,b}" in the type name)
    // complete those words.
    out << "    local values=\"\"\n    case \"$path|${COMP_WORDS[COMP_CWORD-1]}\" in\n";
    for (const auto& [path, at] : all)
        for (const CLI::Option* option : at->get_options()) {
            const std::string type = option->get_type_name();
            // A type name such as "TEXT:{fast,slow}" yields the words "fast slow".
            const size_t open = type.find('{'), close = type.rfind('}');
            // Positionals, and types without a well-ordered pair of braces, offer no fixed words.
            if (option->get_positional() || open == std::string::npos || close == std::string::npos || close < open) continue;
            std::string words = type.substr(open + 1, close - open - 1);
            std::replace(words.begin(), words.end(), ',', ' ');
            for (const auto& l : option->get_lnames())
                out << "        \"" << path << "|--" << l << "\") values=\"" << words << "\" ;;\n";
            for (const auto& n : option->get_snames())
                out << "        \"" << path << "|-" << n << "\") values=\"" << words << "\" ;;\n";
        }
    out << "    esac\n"
        << "    if [[ -n $values ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n";
    out << "    local commands=\"\" options=\"\" files=0\n    case \"$path\" in\n";
    for (const auto& [path, at] : all) {
        std::string commands, options;
        bool files = false;
        for (const CLI::App* sub : Commands(*at)) commands += (commands.empty() ? "" : " ") + sub->get_name();
        for (const CLI::Option* option : at->get_options()) {
            // Any positional in a command makes the script also offer file names there.
            files = files || option->get_positional();
            if (option->get_positional()) continue;
            for (const auto& l : option->get_lnames()) options += (options.empty() ? "--" : " --") + l;
            for (const auto& n : option->get_snames()) options += (options.empty() ? "-" : " -") + n;
        }
        // An unknown path matches no arm and leaves commands and options empty.
        out << "        \"" << path << "\") commands=\"" << commands << "\" options=\"" << options
            << "\" files=" << (files ? 1 : 0) << " ;;\n";
    }
    // A word starting with a dash completes options; any other completes subcommands, plus files
    // where the command takes positionals.
    out << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    else\n"
        << "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
        << "        ((files)) && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _tonalith tonalith\n";
    return out.str();
}

}  // namespace tonalith::cli
