#include "cli/grade/server.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/grade/http/access.h"
#include "cli/grade/browser_page.h"
#include "cli/grade/http/http_server.h"
#include "cli/grade/look_library.h"
#include "cli/grade/match/match_job.h"
#include "cli/grade/match/match_routes.h"
#include "cli/grade/video/process.h"
#include "cli/grade/session.h"
#include "cli/grade/stage_routes.h"
#include "cli/grade/video/video_source.h"
#include "cli/pictures/picture_format.h"
#include "cli/plugin/plugin_host.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {

extern const char* const kGradePageHtml;

namespace {

constexpr const char* kJson = "application/json";

void Refuse(HttpResponse& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), kJson);
}

// The body of a POST: a JSON object; anything else is the client's fault.
nlohmann::json Body(const HttpRequest& req) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw BadRequest("the request body must be a JSON object");
    return body;
}

int IntField(const nlohmann::json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_number_integer()) throw BadRequest(std::string("\"") + name + "\" must be an integer");
    // A number past int64's range arrives unsigned; read as int64 it would wrap round to a
    // small negative one.
    if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(INT32_MAX))
        throw BadRequest(std::string("\"") + name + "\" is out of range");
    const auto value = found->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) throw BadRequest(std::string("\"") + name + "\" is out of range");
    return static_cast<int>(value);
}

// A true/false field; `fallback` when it is absent, or a refusal when there is none.
bool BoolField(const nlohmann::json& body, const char* name, std::optional<bool> fallback = std::nullopt) {
    const auto found = body.find(name);
    if (found == body.end() && fallback) return *fallback;
    if (found == body.end() || !found->is_boolean()) throw BadRequest(std::string("\"") + name + "\" must be true or false");
    return found->get<bool>();
}

// A whole number in the query, 0 when absent.
int QueryNumber(const HttpRequest& req, const char* name, int low, int high) {
    if (!req.has_param(name)) return 0;
    const std::string text = req.get_param_value(name);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < low || std::stoi(text) > high)
        throw BadRequest(std::string("\"") + name + "\" must be a whole number, " + std::to_string(low) + ".." +
                         std::to_string(high));
    return std::stoi(text);
}

// The view a request asks pictures for, when it names a step: `step`, and the rectangle of that
// step's grid `x`, `y`, `w`, `h` (absent: the whole grid).
std::optional<PreviewView> ViewOf(const HttpRequest& req) {
    if (!req.has_param("step")) return std::nullopt;
    PreviewView view;
    view.step = QueryNumber(req, "step", 1, GradeSession::kMaxPreviewStep);
    view.x = QueryNumber(req, "x", 0, 99999);
    view.y = QueryNumber(req, "y", 0, 99999);
    view.width = QueryNumber(req, "w", 0, 99999);
    view.height = QueryNumber(req, "h", 0, 99999);
    return view;
}

// Pictures as raw RGB rows (RGBA for a picture with alpha), drawn straight into a canvas: nothing
// to encode or decode. The bytes are sent from the frame itself, never copied.
void SendFrame(HttpResponse& res, std::shared_ptr<const RgbaFrame> frame, int step) {
    res.set_header("X-Tonalith-Width", std::to_string(frame->width));
    res.set_header("X-Tonalith-Height", std::to_string(frame->height));
    res.set_header("X-Tonalith-X", std::to_string(frame->x));
    res.set_header("X-Tonalith-Y", std::to_string(frame->y));
    res.set_header("X-Tonalith-Step", std::to_string(step));
    res.set_header("X-Tonalith-Channels", std::to_string(frame->channels));
    res.set_header("X-Tonalith-Version", std::to_string(frame->version));
    char timing[64];
    std::snprintf(timing, sizeof timing, "render;desc=\"CPU\";dur=%.1f", frame->cpuMs);
    res.set_header("Server-Timing", timing);
    const char* bytes = frame->rgba.data();
    const size_t size = frame->rgba.size();
    res.set_shared_content(std::move(frame), bytes, size, "application/octet-stream");
}

// Runs a dialog action; a refused one answers 400 and changes nothing. Asked with a view, the
// answer is the preview in that view, the dialog's state beside it in X-Tonalith-State: one round
// trip from a slider move to its picture.
template <typename Action>
HttpHandler Json(GradeSession& session, Action action) {
    return [&session, action](const HttpRequest& req, HttpResponse& res) {
        try {
            const std::optional<PreviewView> view = ViewOf(req);
            if (view) session.CheckView(*view);
            std::string state = action(session, req);
            if (!view) {
                res.set_content(state, kJson);
                return;
            }
            auto frame = std::make_shared<const RgbaFrame>(session.Preview(*view, true, &state));
            res.set_header("X-Tonalith-State", state);
            SendFrame(res, std::move(frame), view->step);
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    };
}

// Pictures are told by their first bytes; a file that cannot be opened is the picture reader's to
// report.
bool IsPicture(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return true;
    unsigned char head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    const FileKind kind = SniffKind(head, n);
    return kind == FileKind::kPng || kind == FileKind::kJpeg || kind == FileKind::kTiff;
}

}  // namespace

int RunGradeServer(const GradeServerOptions& options) {
    // Ctrl-C, SIGTERM and SIGHUP are waited for by this thread, which stops the server; every
    // other thread, the server's connections and the preview's band workers, is started with
    // them blocked and never sees them. A browser that goes away while it is sent a picture is no
    // reason to stop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, stop);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A picture (PNG, JPEG, TIFF) is read here; anything else is a video ffmpeg decodes a frame
    // at a time.
    std::optional<VideoSource> video;
    Image picture;
    if (IsPicture(options.picture)) picture = ReadImage(options.picture, options.maxPixels);
    else video.emplace(options.picture, options.maxPixels);
    if (video)
        for (const std::string& note : video->Notes()) std::fprintf(stderr, "tonalith grade: note: %s\n", note.c_str());
    Chain chain;
    chain.stages.resize(1);
    if (options.chain) chain = LoadChainFile(*options.chain).chain;
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    GradeSession session(pluginPath, std::move(picture), chain, BandCount(0));
    // Where a frame shows and for how long, for the page's clock and playback.
    const auto timing = [&video](int index) {
        return FrameTiming{video->Seconds(index), video->Duration(index), video->Rate()};
    };
    if (video) session.SetFrame(video->Decode(0), 0, video->Frames(), timing(0));
    const std::string token = MakeAccessToken();

    // Made before the server and gone after it: its handlers use them.
    MatchJob match;
    LookLibrary looks(LookFolders(options.looks), pluginPath);
    HttpServer server;
    if (options.port < 0 || options.port > 65535) throw Failure("--port must be 0..65535");
    // Known once listening; requests reach the gate only after that.
    std::atomic<int> port{options.port};

    server.SetGate([&](const HttpRequest& req, HttpResponse& res) {
        RequestCredentials credentials{req.Header("Host"), req.Header("Origin"), req.Header("X-Tonalith-Token")};
        if (!credentials.token && req.has_param("token")) credentials.token = req.get_param_value("token");
        const Access access = CheckAccess(credentials, port, token);
        if (access == Access::kAllowed) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("X-Frame-Options", "DENY");
            return true;
        }
        Refuse(res, access == Access::kNoToken || access == Access::kWrongToken ? 401 : 403, AccessProblem(access));
        return false;
    });

    server.Get("/", [](const HttpRequest&, HttpResponse& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "img-src blob: data:; connect-src 'self'");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_content(kGradePageHtml, "text/html; charset=utf-8");
    });
    server.Get("/api/state", Json(session, [](GradeSession& s, const HttpRequest&) { return s.State(); }));
    server.Post("/api/track", Json(session, [](GradeSession& s, const HttpRequest& req) {
        const auto body = Body(req);
        // "continues": true when the move is part of the same drag as the slider's last one.
        return s.SetTrack(IntField(body, "track"), IntField(body, "value"), BoolField(body, "continues", false));
    }));
    // Several sliders as one move (a colour wheel's three channels): {"tracks": [{"track", "value"},
    // ...], "continues"}.
    server.Post("/api/tracks", Json(session, [](GradeSession& s, const HttpRequest& req) {
        const auto body = Body(req);
        const bool continues = BoolField(body, "continues", false);
        const auto list = body.find("tracks");
        if (list == body.end() || !list->is_array() || list->empty() || list->size() > static_cast<size_t>(kTracks))
            throw BadRequest("\"tracks\" must be a list of 1.." + std::to_string(kTracks) + " {\"track\", \"value\"}");
        std::vector<GradeSession::TrackMove> moves;
        for (const auto& item : *list) {
            if (!item.is_object()) throw BadRequest("each of \"tracks\" must be {\"track\", \"value\"}");
            moves.push_back({IntField(item, "track"), IntField(item, "value")});
        }
        return s.SetTracks(moves, continues);
    }));
    server.Post("/api/undo", Json(session, [](GradeSession& s, const HttpRequest&) { return s.Undo(); }));
    server.Post("/api/redo", Json(session, [](GradeSession& s, const HttpRequest&) { return s.Redo(); }));
    server.Post("/api/link", Json(session, [](GradeSession& s, const HttpRequest& req) {
        const auto body = Body(req);
        return s.SetLink(BoolField(body, "on"));
    }));
    server.Post("/api/select", Json(session, [](GradeSession& s, const HttpRequest& req) {
        return s.Select(IntField(Body(req), "stage"));
    }));
    server.Post("/api/model", Json(session, [](GradeSession& s, const HttpRequest& req) {
        return s.SetModel(IntField(Body(req), "model"));
    }));
    server.Post("/api/button", Json(session, [](GradeSession& s, const HttpRequest& req) {
        const auto body = Body(req);
        const auto name = body.find("name");
        if (name == body.end() || !name->is_string()) throw BadRequest("\"name\" must be a string");
        return s.Press(name->get<std::string>());
    }));
    // The preview in a view (a view showing the picture scaled down asks for every step-th pixel
    // of every step-th row; 1:1 for the rectangle the window shows), and the picture as it came.
    server.Get("/api/preview", [&session](const HttpRequest& req, HttpResponse& res) {
        try {
            const PreviewView view = ViewOf(req).value_or(PreviewView{});
            SendFrame(res, std::make_shared<const RgbaFrame>(session.Preview(view, true)), view.step);
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Get("/api/original", [&session](const HttpRequest& req, HttpResponse& res) {
        try {
            const int step = ViewOf(req).value_or(PreviewView{}).step;
            SendFrame(res, session.Original(step, true), step);
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        }
    });
    server.Get("/api/chain.json", [&session](const HttpRequest&, HttpResponse& res) {
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + GradeSession::kChainFileName + "\"");
        res.set_content(session.ChainJson(), kJson);
    });
    server.Get("/api/chain.bin", [&session](const HttpRequest&, HttpResponse& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"chain.bin\"");
        res.set_content(session.ChainBlock(), "application/octet-stream");
    });

    // Save and open. Downloads are made when asked, from the chain as it stands; an upload is a
    // chain file (JSON or the 680-byte block) opened into the dialog.
    const auto attachment = [](HttpResponse& res, const std::string& name, const std::string& bytes, const char* type) {
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content(bytes, type);
    };
    server.Get("/api/picture", [&session, attachment](const HttpRequest& req, HttpResponse& res) {
        try {
            const std::string name = req.has_param("format") ? req.get_param_value("format") : "png";
            OutputFormat format;
            try {
                format = FormatFromName(name);
            } catch (const Failure& e) {
                throw BadRequest(e.what());
            }
            std::vector<std::string> notes;
            const std::string bytes = session.PictureFile(format, notes);
            std::string joined;
            for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
            if (!joined.empty()) res.set_header("X-Tonalith-Note", joined);
            const char* extension = format == OutputFormat::kJpeg ? "jpg" : format == OutputFormat::kTiff ? "tif" : "png";
            const char* type = format == OutputFormat::kJpeg ? "image/jpeg" : format == OutputFormat::kTiff ? "image/tiff" : "image/png";
            attachment(res, std::string("graded.") + extension, bytes, type);
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Get("/api/lut", [&session, attachment](const HttpRequest& req, HttpResponse& res) {
        try {
            const std::string kind = req.has_param("kind") ? req.get_param_value("kind") : "cube";
            int size = 0;
            if (req.has_param("size")) {
                const std::string text = req.get_param_value("size");
                if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
                    throw BadRequest("\"size\" must be a whole number");
                size = std::stoi(text);
            }
            if (kind == "cube")
                attachment(res, GradeSession::kLutFileName, session.LutFile(GradeSession::LutKind::kCube, size), "text/plain");
            else if (kind == "hald")
                attachment(res, "chain-hald.png", session.LutFile(GradeSession::LutKind::kHald, size), "image/png");
            else if (kind == "ocio")
                attachment(res, "config.ocio", session.LutFile(GradeSession::LutKind::kOcio, 0), "text/plain");
            else
                throw BadRequest("no LUT kind \"" + kind + "\" (cube, hald, ocio)");
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    // A video's frame slider, and the graded frame as YUV4MPEG2.
    server.Post("/api/frame", Json(session, [&video, &timing](GradeSession& s, const HttpRequest& req) {
        if (!video) throw BadRequest("a picture has no frames");
        const int index = IntField(Body(req), "frame");
        if (index < 0 || index >= video->Frames())
            throw BadRequest("frame must be 0.." + std::to_string(video->Frames() - 1));
        s.SetFrame(video->Decode(index), index, video->Frames(), timing(index));
        return s.State();
    }));
    server.Get("/api/frame.y4m", [&session, attachment](const HttpRequest&, HttpResponse& res) {
        try {
            attachment(res, "frame.y4m", session.GradedFrameY4m(), "application/octet-stream");
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Post("/api/chain", Json(session, [](GradeSession& s, const HttpRequest& req) { return s.OpenChain(req.body); }));

    RegisterStageRoutes(server, session);
    RegisterMatchRoutes(server, session, match, {pluginPath, options.picture});

    // The looks at hand: listed, drawn on the picture, opened as the chain or added after it.
    server.Get("/api/looks", [&looks](const HttpRequest&, HttpResponse& res) { res.set_content(looks.List().dump(), kJson); });
    server.Get("/api/look.png", [&looks, &session](const HttpRequest& req, HttpResponse& res) {
        try {
            res.set_header("X-Tonalith-Version", std::to_string(session.PictureVersion()));
            res.set_content(looks.Thumbnail(session, req.get_param_value("name")), "image/png");
        } catch (const BadRequest& e) {
            Refuse(res, 404, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Post("/api/look", Json(session, [&looks](GradeSession& s, const HttpRequest& req) {
        const auto body = Body(req);
        const auto name = body.find("name");
        if (name == body.end() || !name->is_string()) throw BadRequest("\"name\" must be a string");
        return OpenLook(s, looks, name->get<std::string>(), BoolField(body, "append", false));
    }));

    port = server.Start(options.port);
    if (port <= 0)
        throw Failure("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                      HttpServer::ListenProblem(options.port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    std::printf("tonalith grade: open %s\n", url.c_str());
    std::printf("(Ctrl-C stops the server)\n");
    std::fflush(stdout);
    std::optional<BrowserPage> opened;
    if (options.open) opened.emplace(url);

    int signalled = 0;
    sigwait(&stopSignals, &signalled);
    // Stopping closes every connection and waits for the handlers running; none takes long, and a
    // client, however slow, holds up nothing past a second: then the process ends regardless.
    auto stopped = std::async(std::launch::async, [&server] { server.Stop(); });
    const bool clean = stopped.wait_for(std::chrono::milliseconds(800)) == std::future_status::ready;
    if (opened) opened->Remove();
    // The decoder left open ends with the server, and is waited for (past the second, the
    // process ends and the closed pipe ends it).
    if (video && clean) video->CloseDecoder();
    // Stopped as asked: the status the signal's own would be, as every command ends on one.
    std::fprintf(stderr, "tonalith grade: stopped\n");
    if (!clean) {
        std::fflush(nullptr);
        std::_Exit(128 + signalled);
    }
    return 128 + signalled;
}

}  // namespace tonalith::cli
