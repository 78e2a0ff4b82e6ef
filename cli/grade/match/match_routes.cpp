/*
 * Registers the grade page's match endpoints. The three upload endpoints share one handler. It
 * checks the query options, writes the body into a fresh UploadFolder under a slot named for each
 * file's role, points the fit's output into that folder, and passes it all to MatchJob::Start.
 * When the fit ends, takeUp opens the fitted chain in the session. The status and cancel endpoints
 * read and flag the single job. BadRequest is answered with 400 and other Failures with 500. A
 * busy job or an oversized picture is refused before anything is written.
 */
#include "cli/grade/match/match_routes.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/chain/chain_json.h"
#include "cli/failure.h"
#include "cli/grade/http/http_server.h"
#include "cli/grade/match/match_job.h"
#include "cli/grade/session.h"
#include "cli/pictures/image_io.h"

namespace tonalith::cli {
namespace {

void Refuse(HttpResponse& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// When absent, the fallback is returned without the range check, so a caller can pass an
// out-of-range value such as -1.
long long Number(const HttpRequest& req, const char* name, long long low, long long high, long long fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    long long value = 0;
    // The whole text must be consumed: "12x" fails the end check, and "-3" with low 1 fails the
    // range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw BadRequest(std::string("\"") + name + "\" must be a whole number, " + std::to_string(low) + ".." +
                         std::to_string(high));
    return value;
}

// The options the page may choose, as `match` takes them, with the command's defaults.
MatchOptions Options(const HttpRequest& req, const MatchRouteOptions& route) {
    MatchOptions options;
    // The fallbacks are MatchOptions' own defaults; a default of seconds is truncated to a whole
    // number.
    options.stages = static_cast<int>(Number(req, "stages", 1, kMaxChainStages, options.stages));
    options.seconds = static_cast<double>(Number(req, "seconds", 1, 3600, static_cast<long long>(options.seconds)));
    if (req.has_param("models")) {
        options.models = req.get_param_value("models");
        // Only emptiness and length are checked here.
        if (options.models.empty() || options.models.size() > 64) throw BadRequest("\"models\" must list rgb, ycbcr, hsv or cmyk");
    }
    options.plugin = route.plugin;
    options.privatePlugin = true;
    // Half the cores: the other half keep the preview answering slider moves while the fit runs.
    options.threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    return options;
}

// The picture being graded (a video's frame) as it came, as PNG: the shot of shot mode.
std::string ShotPng(GradeSession& session) {
    // This is step 1, so the shot is full size. As in the thumbnail, only the first three channels
    // of each pixel are copied.
    const auto original = session.Original(1, true);
    Image image = Rgb8Image(original->width, original->height);
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint8_t>(original->rgba[i / 3 * original->channels + i % 3]);
    return EncodePng(image);
}

}  // namespace

void RegisterMatchRoutes(HttpServer& server, GradeSession& session, MatchJob& job, const MatchRouteOptions& route) {
    // The fitted chain goes into the dialog as a chain file is opened: one step to undo.
    const auto takeUp = [&session](const MatchReport& report) {
        // Runs on the fit's thread. Its answer, the session state's "version", becomes the
        // report's "loaded"; at() throws when the key is absent, and that becomes the fit's error.
        const std::string state = session.OpenChain(ChainToJson(report.chain, "tonalith match"));
        return nlohmann::json::parse(state).at("version");
    };
    const auto start = [&job, &session, route, takeUp](const std::string& mode, const HttpRequest& req, HttpResponse& res) {
        try {
            // This check spares writing uploads while a fit runs. Start checks again under its
            // lock, since another request may start one in between.
            if (job.Running()) return Refuse(res, 409, "a match is running already: wait for it or stop it");
            MatchOptions options = Options(req, route);
            if (req.body.empty()) throw BadRequest(mode == "lut" ? "the request holds no LUT" : "the request holds no picture");
            auto folder = std::make_unique<UploadFolder>();
            // Written inside the folder, the output is deleted along with it.
            options.output = (folder->Path() / "fitted.json").string();
            if (mode == "lut") {
                // An empty name becomes "upload".
                const std::string name = PlainFileName(req.get_param_value("name"));
                options.lut = folder->Write("lut", name, req.body);
            } else if (mode == "pair") {
                // An absent split falls back to -1 and is refused on the next line. For example,
                // body 1000 with split 400 makes BEFORE bytes 0..399 and AFTER bytes 400..999;
                // split 0 or 1000 would leave one side empty.
                const long long split = Number(req, "split", 0, static_cast<long long>(req.body.size()), -1);
                if (split <= 0 || static_cast<size_t>(split) == req.body.size())
                    throw BadRequest("\"split\" must give the length of BEFORE in the body, AFTER's bytes after it");
                // Each picture has its own limit; the route's body limit allows twice that in
                // total.
                if (static_cast<size_t>(split) > kMaxPictureUpload || req.body.size() - split > kMaxPictureUpload)
                    return Refuse(res, 413, "a picture is larger than " + std::to_string(kMaxPictureUpload) + " bytes");
                std::string before = PlainFileName(req.get_param_value("before")), after = PlainFileName(req.get_param_value("after"));
                const std::string_view body = req.body;
                options.pictures = {folder->Write("before", before, body.substr(0, static_cast<size_t>(split))),
                                    folder->Write("after", after, body.substr(static_cast<size_t>(split)))};
            } else {
                std::string shot = PlainFileName(route.picture);
                // Swaps the extension for .png: "clip.mov" becomes "clip.png". A name with no dot
                // keeps all of it, so "frame" becomes "frame.png".
                shot = shot.substr(0, shot.rfind('.')) + ".png";
                options.shot = true;
                options.pictures = {folder->Write("shot", shot, ShotPng(session)),
                                    folder->Write("reference", PlainFileName(req.get_param_value("name")), req.body)};
            }
            // False here means a fit started since the check above. The folder was moved into the
            // call, so the uploads just written go with it.
            if (!job.Start(mode, std::move(options), std::move(folder), takeUp))
                return Refuse(res, 409, "a match is running already: wait for it or stop it");
            // 202, because the fit has only started; the status body tells the page its run
            // number.
            res.status = 202;
            res.set_content(job.Status().dump(), "application/json");
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    };
    // The last argument is the route's body-size limit; pair gets twice the picture limit for its
    // two pictures.
    server.Post("/api/match/lut", [start](const HttpRequest& req, HttpResponse& res) { start("lut", req, res); }, kMaxLutUpload);
    server.Post("/api/match/pair", [start](const HttpRequest& req, HttpResponse& res) { start("pair", req, res); },
                2 * kMaxPictureUpload);
    server.Post("/api/match/shot", [start](const HttpRequest& req, HttpResponse& res) { start("shot", req, res); },
                kMaxPictureUpload);
    server.Get("/api/match", [&job](const HttpRequest&, HttpResponse& res) { res.set_content(job.Status().dump(), "application/json"); });
    server.Post("/api/match/cancel", [&job](const HttpRequest&, HttpResponse& res) {
        // 409 when nothing is running to cancel.
        if (!job.Cancel()) return Refuse(res, 409, "no match is running");
        res.set_content(job.Status().dump(), "application/json");
    });
}

}  // namespace tonalith::cli
