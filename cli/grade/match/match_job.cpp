/*
 * Keeps a fit's uploads in a private temporary folder and runs the fit on a background thread.
 * UploadFolder makes the folder, writes each upload into a slot subfolder under a reduced file
 * name, and rewrites messages so that its paths read as the user's file names; it deletes
 * everything when destroyed. MatchJob has one worker thread at a time. Start resets the shared
 * status under the mutex and launches RunMatch; the thread publishes its outcome under the same
 * mutex; Status and Cancel read or flag that state from request threads. Progress and stop are
 * atomics, so the fit touches them without the mutex.
 */
#include "cli/grade/match/match_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/chain/chain.h"
#include "cli/failure.h"

namespace tonalith::cli {

UploadFolder::UploadFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute. An unset, empty or relative value falls back to
    // /tmp.
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tonalith-upload-XXXXXX";
    // mkdtemp makes the folder 0700, under a name nobody else can have taken.
    if (!::mkdtemp(pattern.data())) throw Failure(pattern + ": cannot make a private folder for the upload: " + std::strerror(errno));
    // mkdtemp has replaced the XXXXXX in place, so pattern now holds the real folder name.
    path_ = pattern;
}

UploadFolder::~UploadFolder() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, error);
}

std::string PlainFileName(const std::string& name) {
    // Both separators count, so "C:\shots\a.png" and "shots/a.png" both give "a.png".
    std::string plain = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string kept;
    for (const char c : plain)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) kept += c;
    // Keeps the last 120 bytes, so the extension survives.
    if (kept.size() > 120) kept = kept.substr(kept.size() - 120);
    // "." or ".." would name a folder rather than a file.
    if (kept.empty() || kept == "." || kept == "..") kept = "upload";
    return kept;
}

std::string UploadFolder::Write(const std::string& slot, const std::string& name, std::string_view bytes) {
    const std::filesystem::path folder = path_ / slot;
    // EEXIST is accepted, so a second write to the same slot reuses its folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Failure(folder.string() + ": cannot make a folder for the upload: " + std::strerror(errno));
    const std::filesystem::path file = folder / PlainFileName(name);
    // O_EXCL fails if the file exists, and O_NOFOLLOW refuses a symlink in the final component;
    // the file is owner-only (0600).
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure(file.string() + ": cannot write the upload: " + std::strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than asked, so it loops. An interrupted call is retried, while a
    // zero or negative return ends the write with errno.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw Failure(file.string() + ": cannot write the upload: " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    // close can report a write error that was deferred until then.
    if (::close(fd) != 0) throw Failure(file.string() + ": cannot write the upload: " + std::strerror(errno));
    return file.string();
}

std::string UploadFolder::Plain(std::string text) const {
    const std::string prefix = path_.string() + "/";
    // Erasing shortens text, so the next search starts again at `at`. For example,
    // "<path_>/before/a.png: bad" becomes "a.png: bad". When no '/' follows the prefix, only the
    // prefix goes.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        // The folder and the slot under it: what is left is the user's file name.
        const size_t slotEnd = text.find('/', at + prefix.size());
        text.erase(at, slotEnd == std::string::npos ? prefix.size() : slotEnd + 1 - at);
    }
    return text;
}

MatchJob::~MatchJob() {
    // Setting stop_ first lets a running fit return early instead of running to its end.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool MatchJob::Start(const std::string& mode, MatchOptions options, std::unique_ptr<UploadFolder> folder,
                     std::function<nlohmann::json(const MatchReport&)> done) {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    // Assigning to a joinable std::thread calls std::terminate, so a finished thread is joined
    // before thread_ is reused.
    if (thread_.joinable()) thread_.join();  // the last fit, finished
    running_ = true;
    stop_ = false;
    progress_ = 0;
    state_ = "running";
    mode_ = mode;
    error_.clear();
    report_ = nullptr;
    // The run number tells the page which fit a status belongs to.
    ++run_;
    started_ = std::chrono::steady_clock::now();
    // Runs on the fit's thread and writes the atomic without taking the lock.
    options.onProgress = [this](double fraction) { progress_ = fraction; };
    options.stop = &stop_;
    // The thread owns the folder and the callback; the folder outlives the fit, so error text can
    // still be rewritten.
    thread_ = std::thread([this, options = std::move(options), folder = std::move(folder), done = std::move(done)]() mutable {
        std::string state = "done", error;
        nlohmann::json report;
        try {
            const MatchReport result = RunMatch(options);
            // Stopped after the fit but before the chain was taken up: nothing changes.
            if (stop_) throw Failure(kMatchStopped);
            report = MatchReportJson(options, result);
            report["loaded"] = done(result);
        } catch (const std::exception& e) {
            error = folder->Plain(e.what());
            // "stopped" requires both the flag and the exact kMatchStopped message; any other
            // error raised while stopping is "failed".
            state = stop_ && error == kMatchStopped ? "stopped" : "failed";
        }
        // The files are removed before the lock is taken, so Status is not held up by the
        // deletion.
        folder.reset();  // the uploads go as soon as the fit is over
        std::lock_guard lock(mutex_);
        state_ = state;
        error_ = error;
        report_ = std::move(report);
        // Only a finished fit shows 1; a failed or stopped one keeps its last fraction.
        if (state == "done") progress_ = 1;
        running_ = false;
    });
    return true;
}

bool MatchJob::Running() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool MatchJob::Cancel() {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    stop_ = true;
    return true;
}

nlohmann::json MatchJob::Status() {
    std::lock_guard lock(mutex_);
    nlohmann::json status{{"state", state_}, {"progress", progress_.load()}, {"run", run_}};
    // With run_ at 0 no fit has started, so there is no mode. "seconds" is added only while one
    // runs.
    if (run_) {
        status["mode"] = mode_;
        if (running_)
            status["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    if (!error_.empty()) status["error"] = error_;
    if (!report_.is_null()) status["report"] = report_;
    return status;
}

nlohmann::json MatchReportJson(const MatchOptions& options, const MatchReport& report) {
    nlohmann::json stages = nlohmann::json::array();
    for (const Stage& stage : report.chain.stages) stages.push_back(ModelName(stage.model));
    const size_t count = report.chain.stages.size();
    std::string why;
    // The first matching case is taken: time out, then cap reached, else held-out error. For
    // example, stages 4 with four kept gives "4 stages, ... because the stage cap (4) was reached.
    // Models tried: rgb,ycbcr."
    if (report.outOfTime)
        why = "the time budget (" + std::to_string(static_cast<int>(options.seconds)) + " s) ran out";
    else if (static_cast<int>(count) >= options.stages)
        why = "the stage cap (" + std::to_string(options.stages) + ") was reached";
    else
        why = "another stage did not lower the error on the colours held out of the fit";
    // Uses the singular "stage" when exactly one stage was kept.
    why = std::to_string(count) + (count == 1 ? " stage" : " stages") +
          ", each kept because it lowered the error on colours held out of the fit; it stopped there because " + why +
          ". Models tried: " + options.models + ".";
    nlohmann::json measures = nlohmann::json::array();
    for (const ReportMeasure& m : ReportMeasures(options, report))
        measures.push_back({{"what", m.what}, {"mean", m.stats.mean}, {"p95", m.stats.p95}, {"max", m.stats.maximum},
                            {"count", m.stats.count}, {"unit", m.unit}});
    return {{"stages", stages}, {"why", why}, {"measures", measures}, {"seconds", report.seconds},
            {"outOfTime", report.outOfTime}, {"evaluations", report.evaluations}, {"models", options.models},
            {"stageCap", options.stages}};
}

}  // namespace tonalith::cli
