/*
 * Starts other programs with posix_spawnp from an argument vector found on PATH. SpawnProgram
 * clears the child's signal mask. SpawnWithOutputPipe adds standard input, output and error, and
 * RunForOutput runs a program to its end, collecting both outputs and turning a failed exit into a
 * Failure. Every pipe is made with O_CLOEXEC, so other children never inherit it; the dup2 copies
 * on 0 to 2 drop that flag in the child.
 */
#include "cli/grade/video/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/failure.h"

namespace tonalith::cli {

int SpawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, pid_t& child) {
    // The child starts with no signal blocked, whatever the server's threads block.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the mask set just above is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // posix_spawnp needs mutable char pointers, so the strings are copied; the list ends with
    // nullptr as exec requires.
    std::vector<std::string> copies(argv);
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp returns the error number rather than setting errno, and that number is passed
    // on to the caller.
    const int error = posix_spawnp(&child, args[0], actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

int SpawnWithOutputPipe(const std::vector<std::string>& argv, int errorFd, pid_t& child) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    const int spawned = SpawnProgram(argv, &actions, child);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        // Reset so that callers never wait on a process that was not started.
        child = 0;
        ::close(out[0]);
        throw Failure(argv[0] + ": cannot run it: " + std::strerror(spawned));
    }
    return out[0];
}

std::string RunForOutput(const std::vector<std::string>& argv, std::string* errorOutput) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    pid_t child = 0;
    int out = -1;
    try {
        out = SpawnWithOutputPipe(argv, err[1], child);
    } catch (...) {
        ::close(err[0]);
        ::close(err[1]);
        throw;
    }
    ::close(err[1]);
    // Both pipes drained together, so a chatty error output never stalls the picture.
    std::string output, errors;
    pollfd fds[2] = {{out, POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&output, &errors};
    int open = 2;
    char buffer[1 << 16];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    // Reaps the child even when polling stopped early, retrying waits interrupted by signals.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death counts as failure too. The message keeps at most 400 characters of error
    // output, with trailing line ends removed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
        throw Failure(argv[0] + " failed" + (errors.empty() ? std::string() : ": " + errors.substr(0, 400)));
    }
    if (errorOutput) *errorOutput = std::move(errors);
    return output;
}

}  // namespace tonalith::cli
