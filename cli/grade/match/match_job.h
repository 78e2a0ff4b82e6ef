// `tonalith match` run from the grade page: the files the page uploads kept in a private folder
// for the length of one fit, the fit on a thread of its own (one at a time), its progress and a
// way to stop it, and what it reached.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "cli/match/match.h"

namespace tonalith::cli {

// A folder only this user can enter (0700), made under $TMPDIR (or /tmp) and removed with
// everything in it when this goes. Uploads are written here, never beside the user's files.
class UploadFolder {
public:
    UploadFolder();
    ~UploadFolder();
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes `bytes` as `name` (reduced to a plain file name) in a folder of its own named `slot`
    // and returns the file's path. The name is the user's, so that what `match` says about the
    // file names it as the user knows it.
    std::string Write(const std::string& slot, const std::string& name, std::string_view bytes);
    // `text` with this folder's paths reduced to the file names the user gave.
    std::string Plain(std::string text) const;

private:
    std::filesystem::path path_;
};

// A file name as the page sent it, reduced to its last component, with nothing a terminal or a
// path would read as more: "upload" when nothing is left.
std::string PlainFileName(const std::string& name);

class MatchJob {
public:
    MatchJob() = default;
    ~MatchJob();  // stops a fit that runs and waits for it
    MatchJob(const MatchJob&) = delete;
    MatchJob& operator=(const MatchJob&) = delete;

    // Runs `options` in the background with the files in `folder`; `done` is called on that thread
    // with the report (its answer is kept beside the report; what it throws is the fit's error).
    // False, with nothing started, when a fit is running already.
    bool Start(const std::string& mode, MatchOptions options, std::unique_ptr<UploadFolder> folder,
               std::function<nlohmann::json(const MatchReport&)> done);
    bool Running();
    // Asks a running fit to stop; false when none runs.
    bool Cancel();
    // {"state": "idle" | "running" | "done" | "failed" | "stopped", "progress": 0..1, "mode",
    //  "seconds", "error", "report", "run": the number of the fit this is about}
    nlohmann::json Status();

private:
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<double> progress_{0};
    std::string state_ = "idle", mode_, error_;
    nlohmann::json report_;
    uint64_t run_ = 0;
    bool running_ = false;
    std::chrono::steady_clock::time_point started_;
};

// The report as the page shows it: the stages and their models, why the fit stopped where it did,
// the CIEDE2000 figures and the time.
nlohmann::json MatchReportJson(const MatchOptions& options, const MatchReport& report);

}  // namespace tonalith::cli
