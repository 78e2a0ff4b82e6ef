/*
 * Resolves look names to chain files by rescanning the look folders on every call, so a look file
 * added or removed between requests is seen at once. List and ChainOf load chains through
 * LoadChainFile. Thumbnail also draws the chain onto a reduced copy of the session's original
 * picture through a private plug-in host, which is made on first use, and caches the PNG by file
 * path. OpenLook loads a look, optionally puts it after the session's current chain, and hands the
 * result to the session as one chain open.
 */
#include "cli/grade/look_library.h"

#include <algorithm>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/failure.h"
#include "cli/grade/session.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"

namespace tonalith::cli {

LookLibrary::LookLibrary(std::vector<std::filesystem::path> folders, std::string pluginPath)
    : folders_(std::move(folders)), pluginPath_(std::move(pluginPath)) {}

LookLibrary::~LookLibrary() = default;

LookFile LookLibrary::Find(const std::string& name) const {
    const auto looks = ScanLooks(folders_);
    const auto found = looks.find(name);
    // An unknown name is a BadRequest, which the thumbnail route answers with 404.
    if (found == looks.end()) throw BadRequest("no look \"" + name + "\"");
    return found->second;
}

nlohmann::json LookLibrary::List() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, found] : ScanLooks(folders_)) {
        nlohmann::json look{{"name", name}, {"folder", found.folder.string()}};
        // A file that fails to load still gets an entry, with "error" in place of "stages" and
        // "description".
        try {
            nlohmann::json stages = nlohmann::json::array();
            const Chain chain = LoadChainFile(found.path.string()).chain;
            for (const Stage& stage : chain.stages) stages.push_back(ModelName(stage.model));
            look["stages"] = stages;
            look["description"] = chain.description;
        } catch (const Failure& e) {
            look["error"] = e.what();
        }
        list.push_back(look);
    }
    return list;
}

Chain LookLibrary::ChainOf(const std::string& name) {
    const LookFile found = Find(name);
    try {
        return LoadChainFile(found.path.string()).chain;
    } catch (const Failure& e) {
        // Rethrown as BadRequest so that a broken look file is reported as the client's request
        // failing, not as a server failure.
        throw BadRequest(e.what());
    }
}

std::string LookLibrary::Thumbnail(GradeSession& session, const std::string& name) {
    const LookFile found = Find(name);
    std::error_code error;
    // The non-throwing overload: when the time cannot be read, it gives file_time_type::min()
    // instead of throwing.
    const auto written = std::filesystem::last_write_time(found.path, error);
    const uint64_t picture = session.PictureVersion();
    // The cache and host_ are both guarded by this lock, so concurrent thumbnail requests render
    // one at a time through the single host.
    std::lock_guard lock(mutex_);
    const std::string key = found.path.string();
    // A cached PNG is reused only while both the look file's write time and the session's picture
    // version match what it was made from.
    if (const auto cached = thumbnails_.find(key);
        cached != thumbnails_.end() && cached->second.written == written && cached->second.picture == picture)
        return cached->second.png;
    Chain chain;
    try {
        chain = LoadChainFile(key).chain;
    } catch (const Failure& e) {
        throw BadRequest(e.what());
    }
    // Every step-th pixel of the picture as shown: a small copy, corrected as `apply` corrects it.
    const auto size = session.Original(1);
    const int side = std::max(size->width, size->height);
    // This is the ceiling of side / kThumbnailSide. For example, 4000×3000 gives (4000+159)/160 =
    // 25, so the copy is 160×120. 100×80 gives step 1. The clamp can cap step at kMaxPreviewStep.
    const int step = std::clamp((side + kThumbnailSide - 1) / kThumbnailSide, 1, static_cast<int>(GradeSession::kMaxPreviewStep));
    const auto small = session.Original(step, true);
    Image image = Rgb8Image(small->width, small->height);
    // Only the first three channels of each pixel are copied, so any alpha channel is dropped.
    for (size_t i = 0; i < image.samples.size(); ++i) {
        const size_t pixel = i / 3, channel = i % 3;
        image.samples[i] = static_cast<uint8_t>(small->rgba[pixel * small->channels + channel]);
    }
    if (!host_) host_ = PluginHost::PrivateCopy(pluginPath_);
    host_->SetChain(ToBlock(chain));
    ApplyToImage(*host_, image);
    std::string png = EncodePng(image);
    // Replaces any earlier entry for the same path.
    thumbnails_[key] = {written, picture, png};
    return png;
}

std::string OpenLook(GradeSession& session, LookLibrary& looks, const std::string& name, bool append) {
    Chain chain = looks.ChainOf(name);
    if (append) {
        Chain combined = session.CurrentChain();
        // The total is checked before any stage is inserted, so a refused append leaves the
        // session untouched.
        const size_t total = combined.stages.size() + chain.stages.size();
        if (total > static_cast<size_t>(kMaxChainStages))
            throw BadRequest("\"" + name + "\" has " + std::to_string(chain.stages.size()) + " stages and the chain " +
                             std::to_string(combined.stages.size()) + ": a chain holds at most " +
                             std::to_string(kMaxChainStages));
        // The look's stages follow the current ones, in their own order.
        combined.stages.insert(combined.stages.end(), chain.stages.begin(), chain.stages.end());
        chain = std::move(combined);
    }
    return session.OpenChain(ChainToJson(chain, name));
}

}  // namespace tonalith::cli
