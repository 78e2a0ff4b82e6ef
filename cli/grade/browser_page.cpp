/*
 * Builds a throwaway HTML page that forwards the browser to the server's address, then asks
 * xdg-open to show that page, so the address travels in a private file and not as an argument. The
 * constructor picks a base directory, makes a fresh directory inside it, creates the file
 * exclusively, writes the page and spawns the opener. Any failure prints a note and undoes
 * whatever was made. Remove and the destructor unlink the file, then remove the directory.
 */
#include "cli/grade/browser_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/grade/video/process.h"

namespace tonalith::cli {

namespace {

// A directory only its owner can enter: where the file's directory is made.
std::string PrivateBase() {
    // Tried in this order; a value is taken only if it is an absolute path naming an existing
    // directory, so TMPDIR="tmp" is skipped and the next choice is tried.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        struct stat info;
        if (value && *value == '/' && stat(value, &info) == 0 && S_ISDIR(info.st_mode)) return value;
    }
    return "/tmp";
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a zero or failed write gives false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The page: forwards at once, by script and, where scripts do not run, by refresh. The address is
// the server's own (digits, letters and ":/?=."), so it needs no escaping in either place.
std::string ForwardingPage(const std::string& url) {
    return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0; url=" + url + "\"><title>tonalith grade</title>"
           "<script>location.replace(\"" + url + "\");</script>"
           "<p>Opening tonalith grade; its address is printed where it was started.</p>\n";
}

}  // namespace

BrowserPage::BrowserPage(const std::string& url) {
    std::string pattern = PrivateBase() + "/tonalith-grade-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700.
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "tonalith grade: note: cannot make a private directory in %s (%s); open the address above\n",
                     PrivateBase().c_str(), std::strerror(errno));
        return;
    }
    directory_ = pattern;
    const std::string path = directory_ + "/open.html";
    // O_EXCL with O_NOFOLLOW refuses an existing file or symlink at the path, and 0600 keeps the
    // page readable by its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "tonalith grade: note: cannot write %s (%s); open the address above\n", path.c_str(),
                     std::strerror(errno));
        // directory_ is already set and file_ is still empty, so only the directory is removed.
        Remove();
        return;
    }
    // Set before writing, so a failed write below still unlinks the file.
    file_ = path;
    const bool written = WriteAll(fd, ForwardingPage(url));
    // The close result is checked as well, since a failure may first show there.
    if (close(fd) != 0 || !written) {
        std::fprintf(stderr, "tonalith grade: note: cannot write %s; open the address above\n", path.c_str());
        Remove();
        return;
    }
    pid_t child = 0;
    const int error = SpawnProgram({"xdg-open", file_}, nullptr, child);
    if (error == ENOENT)
        std::fprintf(stderr, "tonalith grade: note: no xdg-open here to start a browser; open the address above\n");
    else if (error != 0)
        std::fprintf(stderr, "tonalith grade: note: cannot start xdg-open (%s); open the address above\n", std::strerror(error));
    else
        std::thread([child] { waitpid(child, nullptr, 0); }).detach();
}

BrowserPage::~BrowserPage() { Remove(); }

void BrowserPage::Remove() {
    if (!file_.empty()) unlink(file_.c_str());
    // rmdir succeeds only on an empty directory, hence the file goes first; clearing both paths
    // makes a second call do nothing.
    if (!directory_.empty()) rmdir(directory_.c_str());
    file_.clear();
    directory_.clear();
}

}  // namespace tonalith::cli
