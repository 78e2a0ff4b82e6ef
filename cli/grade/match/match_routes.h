// Match… on the grade page: a chain fitted in the background to a LUT, a pair or a reference
// picture the page uploads, taken up as the dialog's chain (one undo step) when it is done.
#pragma once

#include <cstddef>
#include <string>

namespace tonalith::cli {

class GradeSession;
class HttpServer;
class MatchJob;

struct MatchRouteOptions {
    std::string plugin;   // the plug-in library the fit loads a private copy of
    std::string picture;  // the file being graded: the shot's name in what `match` says
};

// The largest uploads: a LUT file, and each picture.
constexpr size_t kMaxLutUpload = size_t{64} << 20;
constexpr size_t kMaxPictureUpload = size_t{256} << 20;

// POST /api/match/lut?name=FILE             body: the .cube or Hald CLUT PNG
// POST /api/match/pair?before=FILE&after=FILE&split=N   body: BEFORE's N bytes, then AFTER's
// POST /api/match/shot?name=FILE            body: the reference; the shot is the picture graded
//   each with stages=1..10, models=rgb,ycbcr,... and seconds=1..3600, as `match` takes them;
//   202 when the fit starts, 409 while another runs
// GET  /api/match                           the fit's state, progress and report (MatchJob::Status)
// POST /api/match/cancel                    stops it; nothing changes
void RegisterMatchRoutes(HttpServer& server, GradeSession& session, MatchJob& job, const MatchRouteOptions& options);

}  // namespace tonalith::cli
