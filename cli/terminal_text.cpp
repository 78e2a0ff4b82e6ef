#include "cli/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace tonalith::cli {
namespace {

// The length of the well-formed UTF-8 sequence of a character from U+00A0 up starting at `at`
// (no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t PrintableSequence(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0}; };
    const auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    const uint8_t lead = byte(at), second = byte(at + 1);
    if (lead >= 0xC2 && lead <= 0xDF) {
        // U+0080..U+009F are the C1 controls (CSI among them): escaped like the C0 ones.
        if (lead == 0xC2 && second < 0xA0) return 0;
        return continuation(at + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return 0;
        return continuation(at + 1) && continuation(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return 0;
        return continuation(at + 1) && continuation(at + 2) && continuation(at + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string TerminalText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<uint8_t>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
            ++at;
        } else if (const size_t n = c >= 0x80 ? PrintableSequence(text, at) : 0; n) {
            shown.append(text.substr(at, n));
            at += n;
        } else {
            if (c == '\n') shown += "\\n";
            else if (c == '\r') shown += "\\r";
            else if (c == '\t') shown += "\\t";
            else {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                shown += escape;
            }
            ++at;
        }
    }
    return shown;
}

}  // namespace tonalith::cli
