// Text that names files, as it may reach a terminal. A file name may hold any byte but '/' and
// NUL: an escape sequence in one could retitle the window, move the cursor or hide the message
// around it, and a newline would split one message in two. Every message the tool prints that may
// hold a path goes through TerminalText.
#pragma once

#include <string>
#include <string_view>

namespace tonalith::cli {

// `text` with every control character (C0, DEL and the C1 range) and every byte that is not part
// of well-formed UTF-8 written as an escape: \n, \r, \t, else \xHH per byte ("\e]0;x\a" becomes
// "\x1b]0;x\x07"). Printable UTF-8 is kept as it is, so "café.png" stays readable.
std::string TerminalText(std::string_view text);

}  // namespace tonalith::cli
