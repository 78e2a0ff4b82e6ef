#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace tonalith::cli {
namespace {

TEST(TerminalText, EscapesControlsAndBrokenUtf8AndKeepsPrintableText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"shots/a.png", "shots/a.png"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x9E.png", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x9E.png"},
        {"\x1B]0;pwned\a.png", "\\x1b]0;pwned\\x07.png"},
        {"\x1B[2J\x1B[1;1H", "\\x1b[2J\\x1b[1;1H"},
        {"new\nline\r.png", "new\\nline\\r.png"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7f"},
        // C1 controls as UTF-8 (U+009B is a one-character CSI) and as bare bytes.
        {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},
        {"\x9B" "2J", "\\x9b2J"},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
        // Not UTF-8: a lone continuation, a cut sequence, an overlong slash, a surrogate, past U+10FFFF.
        {"a\x80z", "a\\x80z"},
        {"\xE6\x97", "\\xe6\\x97"},
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"latin1 caf\xE9.png", "latin1 caf\\xe9.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace tonalith::cli
