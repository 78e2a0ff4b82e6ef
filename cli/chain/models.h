// What every track of every model does, for `tonalith models` and the manual.
#pragma once

#include <string>

#include "cli/chain/chain.h"

namespace tonalith::cli {

// One line on what the track does under the model ("" for a track the model does not read).
std::string TrackMeaning(int model, int track);
// A word or two telling a track from another of the model with the same label (HSV's two
// H(degree): "hue map" and "window"); "" for a track whose label is its own.
std::string TrackRole(int model, int track);
// Whether the track picks a hue on the model's wheel (HSV's two H(degree)).
bool TrackPicksHue(int model, int track);
// One line on the model itself.
std::string ModelSummary(int model);
// Whether the model's stages keep a source deeper than 8 bits as deep: YCbCr and HSV work on the
// host's 12-bit scale; RGB and CMYK on 8-bit RGB, so such a source leaves them with 256 levels.
bool ModelKeepsDepth(int model);
// One line on that, with what a 10-bit ramp keeps through a stage of the model left as it is.
std::string ModelDepth(int model);
// The note for a source of `bits` per sample through `chain`: which stages work on 8-bit RGB and
// what that costs; "" for an 8-bit source or a chain whose every stage keeps depth.
std::string DepthNote(const Chain& chain, int bits);
// The listing `tonalith models [MODEL]` prints: per model a table of index, label, range,
// default and meaning, and a line on the depth it keeps; then how hue degrees map to colours.
// `model` -1 lists all.
std::string ModelsListing(int model);

}  // namespace tonalith::cli
