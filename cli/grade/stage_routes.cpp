/*
 * Registers the page's GET routes that draw views of the grading session: scope PNGs, the current
 * stage's curves SVG and hue-window mask, a hue strip, and the hue at one pixel. Scope images come
 * from one ScopeCache held by the scope handler, which keeps one set for the original picture and
 * one for the last preview, and redraws a set whenever the session's version for it changes. The
 * curves and mask routes both read GradeSession::LookAtCurrentStage. Versioned responses carry
 * that version in a header, so the page can tell which picture state it shows. Errors return a
 * JSON body: 400 for bad parameters or a BadRequest, 409 when there is nothing to draw, and 500
 * for a Failure.
 */
#include "cli/grade/stage_routes.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/chain/models.h"
#include "cli/failure.h"
#include "cli/grade/http/http_server.h"
#include "cli/grade/hue_mask.h"
#include "cli/grade/scopes.h"
#include "cli/grade/session.h"

namespace tonalith::cli {
namespace {

using ScopeDrawer = Image (*)(const YcbcrPlanes&);
// Serves both as the check on the "kind" parameter and as the list of scopes drawn together. An
// entry added here becomes a valid kind and is drawn into every set.
const std::map<std::string, ScopeDrawer> kScopes = {
    {"histogram", &DrawHistogram}, {"waveform", &DrawWaveform}, {"vectorscope", &DrawVectorscope}};

// The three scopes of one picture, as PNG, drawn on first request.
struct ScopeSet {
    // A set with version 0 and no PNGs has not been drawn yet. The empty-map test in Get still
    // catches a session whose version is itself 0.
    uint64_t version = 0;
    std::map<std::string, std::string> png;
};

class ScopeCache {
public:
    explicit ScopeCache(GradeSession& session) : session_(session) {}

    // `version` receives the version of the picture the scopes show. For "after" it is the
    // preview's own version, fetched outside the lock. For "before" the original is fetched only
    // when a redraw is needed.
    std::string Get(const std::string& kind, bool after, uint64_t& version) {
        std::shared_ptr<const RgbaFrame> picture;
        if (after) {
            picture = session_.LastPreview();
            version = picture->version;
        } else {
            version = session_.PictureVersion();
        }
        // The lock is held across the redraw, so concurrent requests for one set draw it once. It
        // also makes "before" and "after" requests wait on each other.
        std::lock_guard lock(mutex_);
        ScopeSet& set = after ? after_ : before_;
        // All three scopes are redrawn together. A later request for another kind at the same
        // version is then served from the set without drawing.
        if (set.version != version || set.png.empty()) {
            if (!after) picture = session_.Original(session_.ViewStep());
            const YcbcrPlanes planes =
                ToYcbcr601(reinterpret_cast<const uint8_t*>(picture->rgba.data()), picture->width, picture->height);
            set.png.clear();
            for (const auto& [name, draw] : kScopes) set.png[name] = EncodePng(draw(planes));
            set.version = version;
        }
        // The route has already checked `kind` against kScopes, so at() finds it.
        return set.png.at(kind);
    }

private:
    GradeSession& session_;
    std::mutex mutex_;
    ScopeSet before_, after_;
};

// Handlers `return Refuse(...)` to write the error and leave in one step.
void Refuse(HttpResponse& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

void Versioned(HttpResponse& res, uint64_t version) { res.set_header("X-Tonalith-Version", std::to_string(version)); }

}  // namespace

void RegisterStageRoutes(HttpServer& server, GradeSession& session) {
    // Shared so the cache lives as long as the handler that captures it, after this function
    // returns.
    auto scopes = std::make_shared<ScopeCache>(session);
    server.Get("/api/scope.png", [scopes](const HttpRequest& req, HttpResponse& res) {
        const std::string kind = req.get_param_value("kind"), of = req.get_param_value("of");
        if (!kScopes.count(kind)) return Refuse(res, 400, "kind must be histogram, waveform or vectorscope");
        if (of != "before" && of != "after") return Refuse(res, 400, "of must be before or after");
        try {
            uint64_t version = 0;
            std::string png = scopes->Get(kind, of == "after", version);
            Versioned(res, version);
            res.set_content(std::move(png), "image/png");
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Get("/api/curves.svg", [&session](const HttpRequest&, HttpResponse& res) {
        try {
            const auto look = session.LookAtCurrentStage();
            Versioned(res, look->version);
            // The SVG may use inline styles but can load nothing else and run no script.
            res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
            res.set_content(look->curvesSvg, "image/svg+xml");
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    // The colours of a hue slider's degrees, `from` to `to` (-360..360), one pixel each: drawn
    // with the plug-in's own hue scale, for the strip under the slider.
    server.Get("/api/hue-strip.png", [](const HttpRequest& req, HttpResponse& res) {
        // Accepts only text that is entirely an integer in -360..360. A missing parameter gives
        // empty text and is refused, and "45x" stops parsing early, so `end` fails the check.
        const auto degrees = [&req](const char* name, int& out) {
            const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
            return !text.empty() && error == std::errc() && end == text.data() + text.size() && out >= -360 && out <= 360;
        };
        int from = 0, to = 0;
        // Requiring `from` below `to` keeps the strip at least one degree wide.
        if (!degrees("from", from) || !degrees("to", to) || from >= to)
            return Refuse(res, 400, "\"from\" and \"to\" must be whole degrees, -360..360, from below to");
        try {
            res.set_content(EncodePng(DrawHueStrip(from, to)), "image/png");
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    // The hue of a pixel of the shown picture as the current HSV stage sees it, and the window
    // centre that selects it: GET /api/hue-at?x=&y= in the picture's pixels.
    server.Get("/api/hue-at", [&session](const HttpRequest& req, HttpResponse& res) {
        // The six-character limit bounds the number's size. Negative values pass this check, and
        // HueAt then refuses them as outside the picture.
        const auto coordinate = [&req](const char* name, int& out) {
            const std::string text = req.has_param(name) ? req.get_param_value(name) : "";
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
            return !text.empty() && text.size() <= 6 && error == std::errc() && end == text.data() + text.size();
        };
        int x = 0, y = 0;
        if (!coordinate("x", x) || !coordinate("y", y))
            return Refuse(res, 400, "\"x\" and \"y\" must be whole numbers: a pixel of the picture");
        try {
            const GradeSession::HueAtPixel at = session.HueAt(x, y);
            res.set_content(nlohmann::json{{"stage", at.stage},
                                           {"hue", at.step},
                                           {"degrees", at.step * 360.0 / 1023},
                                           {"saturation", at.saturation},
                                           {"grey", at.grey},
                                           {"mapped", at.mappedStep},
                                           {"centre", at.centre}}
                                .dump(),
                            "application/json");
        } catch (const BadRequest& e) {
            Refuse(res, 400, e.what());
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
    server.Get("/api/mask.png", [&session](const HttpRequest&, HttpResponse& res) {
        try {
            const auto look = session.LookAtCurrentStage();
            Versioned(res, look->version);
            // The version header is already set, even on a refusal. An empty mask means
            // LookAtCurrentStage had no usable input picture.
            if (look->model != kHsv) return Refuse(res, 409, "the current stage is not an HSV stage: it has no hue window");
            if (look->maskPng.empty()) return Refuse(res, 409, "there is no picture to draw the hue window's mask on");
            res.set_content(look->maskPng, "image/png");
        } catch (const Failure& e) {
            Refuse(res, 500, e.what());
        }
    });
}

}  // namespace tonalith::cli
