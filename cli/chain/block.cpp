/*
 * Converts a chain to and from the host's 680-byte block, and reads fields from a block in place.
 * ToBlock writes each stage as one record: sixteen tracks, then the model, each a little-endian
 * int32. FromBlock reads all ten records and drops trailing records that are all zero, so ToBlock
 * of its result gives back the same bytes.
 */
#include "cli/chain/block.h"

#include <algorithm>

#include "cli/failure.h"

namespace tonalith::cli {

Block ToBlock(const Chain& chain) {
    // Zero-filled, so records past the last stage stay all zero; stages beyond kMaxChainStages are
    // not written.
    Block block{};
    for (size_t s = 0; s < chain.stages.size() && s < kMaxChainStages; ++s) {
        uint8_t* record = block.data() + s * kRecordSize;
        const auto put = [](uint8_t* at, int32_t value) {
            // Low byte first: 300 is stored as 0x2C 0x01 0x00 0x00, and -1 as four 0xFF bytes.
            const auto u = static_cast<uint32_t>(value);
            for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
        };
        for (int t = 0; t < kTracks; ++t) put(record + 4 * t, chain.stages[s].tracks[t]);
        put(record + 64, chain.stages[s].model);
    }
    return block;
}

int32_t RecordField(const Block& block, size_t record, size_t field) {
    const uint8_t* at = block.data() + record * kRecordSize + 4 * field;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

std::vector<int32_t> WalkedModels(const Block& block) {
    size_t used = 1;
    // Walks from the last record down to the second and stops at the first one with a nonzero
    // track; the model is not counted. If only record 3 has one, used is 4, and record 0 is always
    // walked.
    for (size_t k = kBlockSize / kRecordSize; k-- > 1 && used == 1;)
        for (size_t t = 0; t < static_cast<size_t>(kTracks); ++t)
            if (RecordField(block, k, t) != 0) {
                used = k + 1;
                break;
            }
    std::vector<int32_t> models;
    for (size_t k = 0; k < used; ++k) models.push_back(RecordField(block, k, kTracks));
    return models;
}

Chain FromBlock(const uint8_t* data, size_t size, const std::string& source) {
    if (size != kBlockSize)
        throw Failure(source + ": a chain block is " + std::to_string(kBlockSize) + " bytes, this one is " +
                       std::to_string(size) + " (truncated or not a chain)");
    const auto get = [](const uint8_t* at) {
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
        return static_cast<int32_t>(u);
    };
    Chain chain;
    chain.stages.resize(kMaxChainStages);
    for (size_t s = 0; s < kMaxChainStages; ++s) {
        const uint8_t* record = data + s * kRecordSize;
        for (int t = 0; t < kTracks; ++t) chain.stages[s].tracks[t] = get(record + 4 * t);
        chain.stages[s].model = get(record + 64);
    }
    // Keep every record that holds anything, so the block comes back byte for byte.
    while (chain.stages.size() > 1) {
        const Stage& last = chain.stages.back();
        const bool empty = last.model == 0 && std::all_of(last.tracks.begin(), last.tracks.end(), [](int32_t v) { return v == 0; });
        if (!empty) break;
        chain.stages.pop_back();
    }
    return chain;
}

}  // namespace tonalith::cli
