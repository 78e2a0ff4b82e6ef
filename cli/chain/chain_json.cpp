/*
 * Reads and writes the JSON form of a chain. ParseChainJson first bounds the nesting depth on the
 * raw text, then parses with a callback that refuses repeated keys. It then checks the top-level
 * keys, format, version, stage count and description before building each stage through the
 * track-key helpers. Every problem is a Failure naming the source and, inside a stage, the stage.
 * ChainToJson writes the reverse: known models only, values within range only, and only nonzero
 * tracks, keyed by label where the label is unique.
 */
#include "cli/chain/chain_json.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "cli/chain/track_keys.h"
#include "cli/failure.h"
#include "cli/limits.h"

namespace tonalith::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kChainVersion = 1;

// nlohmann's parser and dump() recurse once per level: nesting deeper than a chain can use is
// refused from the text, before a tree is built.
void CheckJsonDepth(const std::string& text, const std::string& source) {
    // Brackets are counted only outside strings, and a backslash escapes the next character so
    // that \" does not end a string. For {"stages":[{"tracks":{}}]} the deepest point is 4.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                throw Failure(source + ": JSON nested more than " + std::to_string(kMaxJsonDepth) +
                               " levels deep; a chain needs four");
        } else if (c == ']' || c == '}') {
            // Depth may go below zero on unbalanced text; the JSON parser rejects such text
            // afterwards.
            --depth;
        }
    }
}

// A key given twice in one object would otherwise be taken silently, the last one winning.
Json::parser_callback_t RefuseDuplicateKeys(const std::string& source) {
    // Shared because the parser keeps its own copy of the callback. There is one set of keys per
    // open object, innermost last, so the same key in sibling or nested objects is allowed.
    auto keys = std::make_shared<std::vector<std::set<std::string>>>();
    return [keys, source](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keys->emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!keys->empty()) keys->pop_back();
        } else if (event == Json::parse_event_t::key && !keys->empty()) {
            const std::string key = parsed.get<std::string>();
            if (!keys->back().insert(key).second) throw Failure(source + ": key \"" + key + "\" is given twice");
        }
        // Returning true keeps every value in the parsed tree.
        return true;
    };
}

// A value for a message: never the whole of a large one.
std::string Shorten(const Json& value) {
    std::string text = value.dump();
    // At most 40 characters: a longer dump keeps its first 37 and gets "...".
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Nothing in a chain file is ignored: a key it does not know is an error naming it.
void RefuseUnknownKeys(const Json& object, std::initializer_list<const char*> known, const std::string& where) {
    // The first unknown key throws, and the message lists every known key.
    for (const auto& item : object.items()) {
        if (std::any_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; })) continue;
        std::string list;
        for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        throw Failure(where + ": unknown key \"" + item.key() + "\" (known: " + list + ")");
    }
}

}  // namespace

Chain ParseChainJson(const std::string& text, const std::string& source) {
    CheckJsonDepth(text, source);
    Json doc;
    try {
        doc = Json::parse(text, RefuseDuplicateKeys(source));
    } catch (const Failure&) {
        throw;
    } catch (const Json::exception& e) {
        // Syntax errors, and numbers no double can hold (1e999): the file is not a chain.
        std::string what = e.what();
        // Keeps the library's message from "parse error" on, or the whole message when that phrase
        // is absent.
        const auto colon = what.find("parse error");
        throw Failure(source + ": malformed JSON: " + (colon == std::string::npos ? what : what.substr(colon)));
    }
    if (!doc.is_object()) throw Failure(source + ": a JSON chain is an object with a \"stages\" array");
    RefuseUnknownKeys(doc, {"format", "version", "description", "stages"}, source + ": the chain");
    // Both format and version are optional; when present, they must match exactly.
    if (doc.contains("format") && doc["format"] != "tonalith-chain")
        throw Failure(source + ": \"format\" is not \"tonalith-chain\"");
    if (doc.contains("version") && doc["version"] != kChainVersion)
        throw Failure(source + ": \"version\" " + Shorten(doc["version"]) + " is not supported (this tonalith reads version " +
                       std::to_string(kChainVersion) + ")");
    if (!doc.contains("stages") || !doc["stages"].is_array())
        throw Failure(source + ": a JSON chain needs a \"stages\" array");
    const Json& stages = doc["stages"];
    if (stages.empty() || stages.size() > kMaxChainStages)
        throw Failure(source + ": a chain has 1 to 10 stages, this one has " + std::to_string(stages.size()));
    Chain chain;
    if (doc.contains("description")) {
        const Json& description = doc["description"];
        if (!description.is_string()) throw Failure(source + ": \"description\" is text, not " + Shorten(description));
        chain.description = description.get<std::string>();
        if (chain.description.size() > kMaxDescriptionBytes || chain.description.find('\n') != std::string::npos)
            throw Failure(source + ": \"description\" is one line of at most " + std::to_string(kMaxDescriptionBytes) +
                           " bytes");
    }
    for (size_t s = 0; s < stages.size(); ++s) {
        const Json& js = stages[s];
        // Named by position until the model is known, then renamed through StageName so that later
        // messages name the model too.
        std::string where = source + ": stage " + std::to_string(s + 1);
        if (!js.is_object() || !js.contains("model") || !js["model"].is_string())
            throw Failure(where + ": each stage is an object with a \"model\" name");
        RefuseUnknownKeys(js, {"model", "tracks"}, where);
        Stage stage;
        stage.model = ParseModel(js["model"].get<std::string>(), where);
        where = source + ": " + StageName(s, stage.model);
        // Starts all false for each stage and is passed to every SetTrack call of that stage,
        // whichever form the tracks take.
        std::array<bool, kTracks> seen{};
        if (js.contains("tracks")) {
            const Json& tracks = js["tracks"];
            const auto number = [&](const Json& v, const std::string& key) -> long long {
                if (!v.is_number_integer())
                    throw Failure(where + ": track " + key + " must be an integer, not " + Shorten(v));
                // Integers only. A large unsigned value is capped at 2^30 before the cast so it
                // cannot wrap negative; for example, 18446744073709551615 becomes 1073741824.
                return v.is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(v.get<uint64_t>(), 1u << 30))
                                              : v.get<long long>();
            };
            if (tracks.is_object()) {
                for (const auto& [key, value] : tracks.items()) {
                    const int track = ResolveTrack(stage.model, key, where);
                    SetTrack(stage, seen, track, number(value, key), where);
                }
            } else if (tracks.is_array() && tracks.size() <= kTracks) {
                for (size_t t = 0; t < tracks.size(); ++t)
                    SetTrack(stage, seen, static_cast<int>(t), number(tracks[t], std::to_string(t)), where);
            } else {
                throw Failure(where + ": \"tracks\" is an object of label or index to value, or an array of up to 16 values");
            }
        }
        chain.stages.push_back(stage);
    }
    return chain;
}

std::string ChainToJson(const Chain& chain, const std::string& source) {
    Json doc;
    doc["format"] = "tonalith-chain";
    doc["version"] = kChainVersion;
    if (!chain.description.empty()) doc["description"] = chain.description;
    Json stages = Json::array();
    for (size_t s = 0; s < chain.stages.size(); ++s) {
        const Stage& stage = chain.stages[s];
        // Refused here, whereas ChainWarnings only warns about such a stage.
        if (!KnownModel(stage.model))
            throw Failure(source + ": stage " + std::to_string(s + 1) + " has type " + std::to_string(stage.model) +
                           ", which JSON cannot name (the plug-in skips such a stage)");
        Json tracks = Json::object();
        for (int t = 0; t < kTracks; ++t) {
            const int32_t v = stage.tracks[t];
            const TrackRange range = ModelRange(stage.model, t);
            if (v < range.low || v > range.high)
                throw Failure(source + ": " + StageName(s, stage.model) + " " + TrackName(stage.model, t) + " = " +
                               std::to_string(v) + " is outside its range " + RangeText(range) +
                               "; JSON cannot carry it");
            // Zero tracks are left out because reading leaves missing tracks at zero. A shared
            // label is written as the index instead, so HSV tracks 1 and 9 become "1" and "9".
            if (v != 0) tracks[LabelIsUnique(stage.model, t) ? TrackLabel(stage.model, t) : std::to_string(t)] = v;
        }
        stages.push_back(Json{{"model", ModelName(stage.model)}, {"tracks", tracks}});
    }
    doc["stages"] = stages;
    // Indented by two spaces, with keys in insertion order because the type is ordered_json, and a
    // closing newline.
    return doc.dump(2) + "\n";
}

}  // namespace tonalith::cli
