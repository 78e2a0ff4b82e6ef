// `tonalith grade --open`: the default browser started on the page without the token on any
// command line, where every local user could read it for as long as the browser runs.
#pragma once

#include <string>

namespace tonalith::cli {

// Writes a small HTML file that forwards to `url` (0600, in a fresh 0700 directory under
// $XDG_RUNTIME_DIR, or $TMPDIR, or /tmp), and hands that file's path to xdg-open, whose exit is
// not waited for. A missing opener, or a file that cannot be written, is a note, not a failure:
// the address is printed anyway. The file goes when the object does, or at Remove().
class BrowserPage {
public:
    explicit BrowserPage(const std::string& url);
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    void Remove();

    const std::string& Path() const { return file_; }

private:
    std::string directory_, file_;
};

}  // namespace tonalith::cli
