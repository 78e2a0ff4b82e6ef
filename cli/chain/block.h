// The 680-byte block the host stores with its project: ten records of 68 bytes, sixteen track
// values and the model, each a little-endian int32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/chain/chain.h"

namespace tonalith::cli {

constexpr size_t kBlockSize = 680;
constexpr size_t kRecordSize = 68;

using Block = std::array<uint8_t, kBlockSize>;

Block ToBlock(const Chain& chain);
// Takes a block as a host would store it: records up to the last one holding anything.
Chain FromBlock(const uint8_t* data, size_t size, const std::string& source);

// A record's field as stored: 0..15 its tracks, 16 (kTracks) its model.
int32_t RecordField(const Block& block, size_t record, size_t field);
// The models of the records the plug-in walks, in order: every record up to the last one with a
// track set (the first one at least), types outside the models included (the plug-in skips those).
std::vector<int32_t> WalkedModels(const Block& block);

}  // namespace tonalith::cli
