/*
 * Holds the text that describes each model and its tracks, and builds listings and notes from it.
 * TrackMeaning fills the shared RGB and CMYK channel sentences with a channel name and returns the
 * YCbCr and HSV sentences as they stand. ModelsListing combines those with labels and ranges.
 * DepthNote warns when a source deeper than 8 bits passes through a stage that works on 8-bit RGB.
 * Unknown models or tracks give empty text.
 */
#include "cli/chain/models.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli/chain/chain.h"
#include "cli/chain/chain_report.h"

namespace tonalith::cli {
namespace {

// The RGB and CMYK channels share their tracks' meanings; {C} stands for the channel's name.
const char* const kRgbChannel[5] = {
    "shifts the {C} curve up (+) or down (-) by that many levels of 255",
    "moves the black end of the {C} stretch line: + clips shadows to 0 (about half a level per step), - lifts black",
    "moves the white end of the {C} stretch line: + clips highlights to 255, - lowers white",
    "bends the {C} curve through black and white: + lifts the mid-tones, - lowers them",
    "bends the {C} curve from the white end: + lowers the mid-tones, - lifts them",
};
// One sentence per track of an ink; the sixteen CMYK tracks are four channels of four.
const char* const kCmykChannel[4] = {
    "shifts the {C} ink curve up (+, more ink) or down (-) by that many levels of 255",
    "moves the zero end of the {C} ink stretch: + clears light {C} to none, - adds a floor of ink",
    "moves the full end of the {C} ink stretch: + makes heavy {C} solid, - caps the ink",
    "bends the {C} ink curve: + more ink in the mid-tones, - less",
};
// Indexed directly by track, one sentence for each of the kTracks tracks.
const char* const kYcbcrTracks[kTracks] = {
    "lowest Y allowed: 16 levels of 4095 per step (0 = no floor)",
    "highest Y allowed: 4096 + 16 levels per step (0 = no ceiling)",
    "shifts Y (brightness) by 16 levels of 4095 per step",
    "moves the black end of the Y stretch line, 7 levels per step: + deepens shadows, - lifts black",
    "moves the white end of the Y stretch line, 7 levels per step: + brightens highlights, - lowers white",
    "Y contrast pivoting on black: scales Y by (256 + value)/256, white moves, black stays",
    "Y contrast pivoting on white: scales the distance from white, black moves, white stays",
    "bends Y through black and white: + lifts the mid-tones, - lowers them",
    "shifts Cb by 16 levels per step: + toward blue, - toward yellow",
    "scales the yellow side of Cb (inputs below 0) by (256 + value)/256",
    "scales the blue side of Cb (inputs 0 and above) by (256 + value)/256",
    "bends Cb symmetrically about 0: + boosts weak blue/yellow, - mutes it",
    "shifts Cr by 16 levels per step: + toward red, - toward cyan-green",
    "scales the green side of Cr (inputs below 0) by (256 + value)/256",
    "scales the red side of Cr (inputs 0 and above) by (256 + value)/256",
    "bends Cr symmetrically about 0: + boosts weak red/green, - mutes it",
};
const char* const kHsvTracks[kTracks] = {
    "rotates every hue by this many degrees (the wheel below: 0 blue, 109 red, 171 yellow, 232 green)",
    "reference hue (degrees) that H(lower)/H(upper) stretch the hue circle about",
    "pulls hues up to 2 x value/1023 of a turn after the reference hue onto it (- pushes them away)",
    "pulls hues up to 2 x value/1023 of a turn before the reference hue onto it (- pushes them away)",
    "adds saturation: 4 units of 1023 per step (grey stays grey)",
    "moves the zero end of the saturation stretch: + makes weak colours grey, - lifts all saturation",
    "moves the full end of the saturation stretch: + saturates strong colours fully, - caps saturation",
    "bends saturation: + boosts weak colours more than strong ones, - mutes them",
    "saturation factor (256 + value)/256 inside the hue window (-256 greys it, +256 doubles it)",
    "centre of the hue window, degrees on the same wheel (0 blue, 109 red, ~130 skin, 171 yellow)",
    "half-width of the window's flat part, degrees on each side of its centre",
    "width of the ramps over which the window fades out on both sides, degrees",
    "shifts value (the luma Y) by 8 levels of 4095 per step",
    "contrast about the middle: + steepens (input 7 x value maps to black), - flattens",
    "bends value through black and white: + lifts the mid-tones, - lowers them",
    "bends value from the white end: + lowers the mid-tones, - lifts them",
};

std::string Fill(std::string text, const std::string& channel) {
    // Replaces every {C}; the search restarts from the front, which still ends because no channel
    // name contains {C}.
    for (size_t at; (at = text.find("{C}")) != std::string::npos;) text.replace(at, 3, channel);
    return text;
}

}  // namespace

std::string TrackRole(int model, int track) {
    // HSV tracks 1 and 9 take hues: the hue-map reference and the window centre. Every other track
    // has no role.
    if (model == kHsv && track == 1) return "hue map";
    if (model == kHsv && track == 9) return "window";
    return "";
}

bool TrackPicksHue(int model, int track) { return model == kHsv && (track == 1 || track == 9); }

std::string TrackMeaning(int model, int track) {
    // A track outside 0..kTracks-1 has no meaning under any model, which also keeps the table
    // lookups below in bounds.
    if (track < 0 || track >= kTracks) return "";
    switch (model) {
    case kRgb: {
        static const char* const names[3] = {"red", "green", "blue"};
        // Five tracks per channel: track 7 is green (7/5 = 1) with the white-end sentence (7%5 =
        // 2). Track 15 lies past the three channels and has no meaning.
        return track == 15 ? "" : Fill(kRgbChannel[track % 5], names[track / 5]);
    }
    case kCmyk: {
        static const char* const names[4] = {"cyan", "magenta", "yellow", "black"};
        // Four tracks per channel: track 13 is black (13/4 = 3) with the zero-end sentence (13%4 =
        // 1).
        return Fill(kCmykChannel[track % 4], names[track / 4]);
    }
    case kYcbcr: return kYcbcrTracks[track];
    case kHsv: return kHsvTracks[track];
    default: return "";
    }
}

std::string ModelSummary(int model) {
    switch (model) {
    case kRgb: return "8-bit RGB: one tone curve per channel from offset, stretch end points, gamma and inverse gamma";
    case kYcbcr: return "the host's 12-bit Y, Cb, Cr directly: a Y curve with clips and two contrasts, one curve per chroma";
    case kCmyk: return "8-bit CMYK (C = 255 - R, K the shared part): one ink curve per channel";
    case kHsv: return "hue, saturation, value: a hue map, a saturation curve boosted or cut in a hue window, a value curve";
    default: return "";
    }
}

bool ModelKeepsDepth(int model) { return model == kYcbcr || model == kHsv; }

// The codes of a 10-bit ramp (64..940, 877 codes) a stage of the model left as it is keeps, as
// measured by the tests (ModelDepth).
std::string ModelDepth(int model) {
    switch (model) {
    case kRgb:
    case kCmyk: return "works on 8-bit RGB: a deeper source keeps at most 256 levels (a 10-bit ramp: 255 of its 877 codes)";
    case kYcbcr:
    case kHsv: return "keeps a deeper source's depth: the host's 12-bit scale (a 10-bit ramp: all 877 of its codes)";
    default: return "";
    }
}

std::string DepthNote(const Chain& chain, int bits) {
    // A source of 8 bits or fewer loses nothing, so there is no note.
    if (bits <= 8) return "";
    std::string shallow;
    int count = 0;
    // The stages the plug-in runs: a stage it leaves out or skips costs nothing.
    for (size_t s = 0; s < std::min(UsedStages(chain), chain.stages.size()); ++s) {
        const int model = chain.stages[s].model;
        // Models outside 0..kModelCount-1 are skipped along with the depth-keeping ones.
        if (model < 0 || model >= kModelCount || ModelKeepsDepth(model)) continue;
        shallow += (shallow.empty() ? "" : ", ") + std::to_string(s + 1) + " (" + ModelName(model) + ")";
        ++count;
    }
    if (!count) return "";
    // For 10 bits through RGB, HSV and CMYK, the note reads "a 10-bit source through stages 1
    // (RGB), 3 (CMYK), which work on 8-bit RGB: ..."; with only stage 1 it reads "stage 1 (RGB),
    // which works".
    return "a " + std::to_string(bits) + "-bit source through stage" + (count > 1 ? "s " : " ") + shallow +
           ", which work" + (count > 1 ? "" : "s") +
           " on 8-bit RGB: the output keeps at most 256 levels per channel (YCbCr and HSV stages keep the depth)";
}

std::string ModelsListing(int model) {
    std::ostringstream out;
    for (int m = 0; m < kModelCount; ++m) {
        // A negative model lists every model; otherwise only the one asked for is listed, and a
        // number past the last model lists none.
        if (model >= 0 && m != model) continue;
        out << ModelName(m) << ": " << ModelSummary(m) << "\n";
        out << "  index  label      range       default  what it does\n";
        for (int t = 0; t < kTracks; ++t) {
            const std::string meaning = TrackMeaning(m, t);
            const TrackRange range = ModelRange(m, t);
            char line[96];
            // The default column is always 0, and a row longer than the buffer is cut by snprintf.
            std::snprintf(line, sizeof line, "  %5d  %-9s  %-10s  %7d  ", t,
                          TrackLabel(m, t).empty() ? "-" : TrackLabel(m, t).c_str(),
                          (std::to_string(range.low) + ".." + std::to_string(range.high)).c_str(), 0);
            // Tracks with no sentence, such as RGB track 15, show "not used".
            out << line << (meaning.empty() ? "not used" : meaning) << "\n";
        }
        out << "  depth: " << ModelDepth(m) << "\n";
        out << "\n";
    }
    // The hue-wheel note follows the full listing or the HSV listing alone.
    if (model < 0 || model == kHsv)
        out << "HSV hue degrees run from +Cb (blue) toward +Cr (red), not the usual hue angle:\n"
               "  0 blue, 52 magenta, 109 red, 120-150 orange and skin, 171 yellow, 232 green, 289 cyan.\n"
               "A hue window: S(con2) sets its strength, the second H(degree) (track 9) its centre,\n"
               "H(width) the flat half-width and H(slope) the fade on each side; tracks 1 and 9 share a\n"
               "label, so name them by index (\"1\", \"9\").\n";
    return out.str();
}

}  // namespace tonalith::cli
