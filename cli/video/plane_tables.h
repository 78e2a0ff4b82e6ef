// Chains the stored planes can be corrected through one table each.
//
// A YCbCr stage maps Y, Cb and Cr each through a curve of its own, and the steps between a
// stream's codes and the YC scale are per sample too, so a chain that stays in YCbCr from the
// first stage to the last is, per plane, one table from stored code to stored code. Such tables
// are read from the plug-in itself: every value of the YC scale goes through its process callback
// once per chain, and the answers, mapped back to codes, are the tables. Applying them to the
// stored planes gives, sample for sample, what making pixels, correcting them and unmaking them
// gives, for every layout: the luma a chain of YCbCr stages gives back depends on the luma alone,
// and the chroma on the chroma alone, so the chroma brought to the luma sites (and the luma to the
// chroma sites) of the subsampled layouts never shows in the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/chain/block.h"

namespace tonalith::cli {

class PluginHost;

// Whether the chain the plug-in walks after taking up `block` (as a project load hands it over)
// keeps the frame in YC from start to end: it walks records 0 up to the last one with a nonzero
// track (at least record 0), converts nothing for a YCbCr stage and skips a stage whose type is
// outside 0..3; any RGB, CMYK or HSV stage among them takes the frame out of YC.
bool ChainStaysInYc(const Block& block);

// One table per plane from stored code to stored code, at one depth. 8-bit planes index 256
// bytes; deeper ones 65536 uint16 entries, so that any 16 bits a sample holds has its entry (codes
// above the depth's top count as the top code, as the general path reads them), and one more, never
// used, that the look-ups may read past the last.
struct PlaneTables {
    int bitDepth = 8;
    std::vector<uint8_t> bytes[3];     // 8 bits: Y, Cb, Cr
    std::vector<uint16_t> words[3];    // deeper
    bool identity[3] = {false, false, false};  // the plane's table gives every code of the depth back
};

// Reads the tables of the chain `host` holds now through one frame of 4096 pixels (every Y, Cb and
// Cr of the YC scale) on the calling thread. Nullopt when the plug-in left the frame uncorrected or
// memory ran out: the general path then decides what happens to the frame.
std::optional<PlaneTables> ProbePlaneTables(PluginHost& host, int bitDepth);

// `count` samples of plane `plane` (0 Y, 1 Cb, 2 Cr) through its table; `in` may be `out`.
void ApplyPlaneTable(const PlaneTables& tables, int plane, const void* in, void* out, size_t count);

}  // namespace tonalith::cli
