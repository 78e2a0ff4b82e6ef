#include "colour/hsv_run.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "colour/allocation.h"
#include "colour/conversion_tables.h"
#include "colour/cpu_features.h"
#include "colour/curve_set.h"
#include "colour/hsv_simd.h"
#include "stages/stage_table.h"

namespace tonalith {

namespace {

inline int Clamp(int v, int low, int high) {
    v = v < low ? low : v;
    return v > high ? high : v;
}

}  // namespace

namespace {

// One HSV stage's two chroma look-ups, as ApplyHsvCurves makes them: saturation is looked up with
// the hue just written.
inline void Step(int& hue, int& saturation, const int16_t* hueBlock,
                 const int16_t* saturationBlock) {
    hue = hueBlock[hue];
    saturation = saturationBlock[static_cast<size_t>(saturation) * 1024 + static_cast<size_t>(hue)];
}

// Blocks [begin, end) of a run, on one hue and saturation.
inline void Steps(int& hue, int& saturation, const int16_t* hueBlocks,
                  const int16_t* saturationBlocks, size_t begin, size_t end) {
    for (size_t m = begin; m < end; ++m)
        Step(hue, saturation, hueBlocks + m * kHueBlockEntries,
             saturationBlocks + m * kSaturationBlockEntries);
}

// YcToHsv's hue and saturation of the quartered chroma pair at [a][b] of the chroma plane.
inline void HueSaturationOf(int a, int b, int& hue, int& saturation) {
    hue = HueTable[a][b];
    saturation = ChromaTable[std::abs(a - 512)][std::abs(b - 512)];
}

inline HsvRunTables::Chroma ChromaOf(int hue, int saturation) {
    return {CosTable[hue][saturation], SinTable[hue][saturation]};
}

constexpr size_t kPlaneSide = 1024;

// Each applier clamps the value it reads, the first one the pixel's Y.
void BuildValueTable(int16_t* table, const int16_t* valueBlocks, size_t blocks) {
    for (int y = 0; y < 4096; ++y) {
        int value = y;
        for (size_t m = 0; m < blocks; ++m)
            value = valueBlocks[m * kValueBlockEntries + static_cast<size_t>(Clamp(value, 0, 4095))];
        table[y] = static_cast<int16_t>(value);
    }
}

// The halves of a run split around its block `stage` (see PreparedHsvRuns::Split).
void BuildSplit(PreparedHsvRuns::Split& split, const int16_t* hueBlocks,
                const int16_t* saturationBlocks, size_t stage, size_t blocks) {
    for (size_t a = 0; a < kPlaneSide; ++a) {
        for (size_t b = 0; b < kPlaneSide; ++b) {
            int hue, saturation;
            HueSaturationOf(static_cast<int>(a), static_cast<int>(b), hue, saturation);
            Steps(hue, saturation, hueBlocks, saturationBlocks, 0, stage);
            split.before[a * kPlaneSide + b] = {static_cast<int16_t>(hue),
                                                static_cast<int16_t>(saturation)};
        }
    }
    for (size_t s = 0; s < kPlaneSide; ++s) {
        for (size_t h = 0; h < kPlaneSide; ++h) {
            int hue = static_cast<int>(h), saturation = static_cast<int>(s);
            Steps(hue, saturation, hueBlocks, saturationBlocks, stage + 1, blocks);
            split.after[s * kPlaneSide + h] = ChromaOf(hue, saturation);
        }
    }
}

// The chroma table from the split's halves and the split stage's block between them.
void JoinSplit(HsvRunTables::Chroma* __restrict chroma, const PreparedHsvRuns::Split& split,
               const int16_t* __restrict hueBlock, const int16_t* __restrict saturationBlock) {
    const PreparedHsvRuns::HueSaturation* __restrict before = split.before;
    const HsvRunTables::Chroma* __restrict after = split.after;
    for (size_t i = 0; i < HsvRunTables::kChromaEntries; ++i) {
        int hue = before[i].hue, saturation = before[i].saturation;
        Step(hue, saturation, hueBlock, saturationBlock);
        chroma[i] = after[static_cast<size_t>(saturation) * kPlaneSide + static_cast<size_t>(hue)];
    }
}

}  // namespace

void BuildHsvRunTables(HsvRunTables& tables, const int16_t* hueBlocks,
                       const int16_t* saturationBlocks, const int16_t* valueBlocks,
                       int32_t count) {
    const size_t blocks = count > 0 ? static_cast<size_t>(count) : 0;
    // The same steps as YcToHsv, each applier in turn and HsvToYc, for every quartered chroma.
    for (size_t a = 0; a < kPlaneSide; ++a) {
        for (size_t b = 0; b < kPlaneSide; ++b) {
            int hue, saturation;
            HueSaturationOf(static_cast<int>(a), static_cast<int>(b), hue, saturation);
            Steps(hue, saturation, hueBlocks, saturationBlocks, 0, blocks);
            tables.chroma[a * kPlaneSide + b] = ChromaOf(hue, saturation);
        }
    }
    BuildValueTable(tables.value, valueBlocks, blocks);
}

namespace {

// The plain loop: the reference, and what finishes the rows after the wide path.
void ApplyHsvRunPlain(YcPixel* pixels, size_t rows, size_t width, size_t pitch,
                      const HsvRunTables& tables) {
    const HsvRunTables::Chroma* __restrict chroma = tables.chroma;
    const int16_t* __restrict value = tables.value;
    for (size_t y = 0; y < rows; ++y) {
        YcPixel* __restrict row = pixels + y * pitch;
        for (size_t x = 0; x < width; ++x) {
            // The arithmetic shift floors, as YcToHsv's quartering does.
            const int cb = Clamp(row[x].cb, -2048, 2047) >> 2;
            const int cr = Clamp(row[x].cr, -2048, 2047) >> 2;
            const HsvRunTables::Chroma out =
                chroma[static_cast<size_t>(cb + 512) * 1024 + static_cast<size_t>(cr + 512)];
            row[x].y = value[Clamp(row[x].y, 0, 4095)];
            row[x].cb = out.cb;
            row[x].cr = out.cr;
        }
    }
}

// Chosen once. A grainy picture walks the 4 MiB chroma table at random, and there the sixteen
// loads a gather issues together hide the misses better than plain loads do, even on CPUs whose
// gathers from L1 are slow.
bool UseGathers() {
    static const bool use = Cpu().avx512bw;
    return use;
}

}  // namespace

void ApplyHsvRun(const FrameView& frame, const HsvRunTables& tables, bool allowWide) {
    if (frame.width <= 0 || frame.height <= 0) return;
    const size_t width = static_cast<size_t>(frame.width);
    const size_t rows = static_cast<size_t>(frame.height);
    const size_t pitch = static_cast<size_t>(frame.rowPitch);
    size_t done = 0;
    if (allowWide && UseGathers())
        done = simd::HsvRunAvx512(frame.pixels, rows, width, pitch,
                                  reinterpret_cast<const int32_t*>(tables.chroma), tables.value);
    if (done < width) ApplyHsvRunPlain(frame.pixels + done, rows, width - done, pitch, tables);
}

namespace {

// Measured: a join costs a little more than one stage does in a whole build.
constexpr int32_t kShortestSplitRun = 2;

using Run = PreparedHsvRuns::Run;
using Split = PreparedHsvRuns::Split;

void Forget(Run& run) {
    FreeBuffer(run.memory);
    run = Run{};
}

bool Overlaps(int32_t first, int32_t count, int32_t otherFirst, int32_t otherCount) {
    return first < otherFirst + otherCount && otherFirst < first + count;
}

// True when the split is of this run around `stage` and was made from the blocks the run now has
// on both sides of it.
bool SplitFits(const Split& split, const Run& run, int32_t stage, const uint64_t* blocks) {
    if (split.memory == nullptr || split.first != run.first || split.count != run.count ||
        split.stage != stage)
        return false;
    for (int32_t m = 0; m < run.count; ++m)
        if (m != stage && split.blocks[m] != blocks[m]) return false;
    return true;
}

// Rebuilds the run's chroma table after its block `stage` alone changed, through the split
// around that stage, first made if the split is of another stage. False when the split's memory
// cannot be had; the run is then built whole.
bool RebuildThroughSplit(CurveSet& set, Run& run, int32_t stage, const uint64_t* blocks) {
    Split& split = set.hsvRuns.split;
    const size_t first = static_cast<size_t>(run.first);
    const int16_t* hueBlocks = set.hueCurves + first * kHueBlockEntries;
    const int16_t* saturationBlocks = set.saturationCurves + first * kSaturationBlockEntries;
    if (!SplitFits(split, run, stage, blocks)) {
        if (split.memory == nullptr) {
            constexpr size_t kHalf = HsvRunTables::kChromaEntries * 4;
            static_assert(sizeof(PreparedHsvRuns::HueSaturation) == 4);
            static_assert(sizeof(HsvRunTables::Chroma) == 4);
            void* memory = AllocateBuffer(2 * kHalf);
            if (memory == nullptr) return false;
            split.memory = memory;
            split.before = static_cast<PreparedHsvRuns::HueSaturation*>(memory);
            split.after = reinterpret_cast<HsvRunTables::Chroma*>(static_cast<char*>(memory) + kHalf);
        }
        BuildSplit(split, hueBlocks, saturationBlocks, static_cast<size_t>(stage),
                   static_cast<size_t>(run.count));
        split.first = run.first;
        split.count = run.count;
        split.stage = stage;
        std::memcpy(split.blocks, blocks, static_cast<size_t>(run.count) * sizeof(uint64_t));
    }
    const size_t block = static_cast<size_t>(stage);
    JoinSplit(run.tables.chroma, split, hueBlocks + block * kHueBlockEntries,
              saturationBlocks + block * kSaturationBlockEntries);
    BuildValueTable(run.tables.value, set.valueCurves + first * kValueBlockEntries,
                    static_cast<size_t>(run.count));
    return true;
}

}  // namespace

const HsvRunTables* PreparedHsvRun(CurveSet& set, int32_t first, int32_t count) {
    if (!set.built || first < 0 || count <= 0 || count > kMaxStages ||
        first + count > set.blockCount[kStageHsv])
        return nullptr;
    const uint64_t* blocks = set.hsvBlockGenerations + first;
    Run* run = nullptr;
    Run* free = nullptr;
    bool fresh = false;
    for (Run& r : set.hsvRuns.runs) {
        if (r.count != 0 && r.first == first && r.count == count) {
            run = &r;
            continue;
        }
        // A run of an earlier layout of the chain: its blocks now belong to other runs.
        if (r.count != 0 && (Overlaps(r.first, r.count, first, count) ||
                             r.first + r.count > set.blockCount[kStageHsv]))
            Forget(r);
        if (r.count == 0 && free == nullptr) free = &r;
    }
    if (run == nullptr) {
        if (free == nullptr) {  // cannot happen with ten stages; keep the newest runs regardless
            free = &set.hsvRuns.runs[0];
            Forget(*free);
        }
        constexpr size_t kChromaBytes =
            HsvRunTables::kChromaEntries * sizeof(HsvRunTables::Chroma);
        void* memory = AllocateBuffer(kChromaBytes + 4096 * sizeof(int16_t));
        if (memory == nullptr) return nullptr;
        run = free;
        run->memory = memory;
        run->tables.chroma = static_cast<HsvRunTables::Chroma*>(memory);
        run->tables.value = reinterpret_cast<int16_t*>(static_cast<char*>(memory) + kChromaBytes);
        run->first = first;
        run->count = count;
        fresh = true;
    }
    int32_t changed = 0, stage = 0;
    for (int32_t m = 0; m < count; ++m) {
        if (run->blocks[m] != blocks[m]) {
            ++changed;
            stage = m;
        }
    }
    if (changed == 0 && !fresh) return &run->tables;
    // A slider moves one stage at a time; anything else (a new run, a reloaded chain, linked
    // stages) builds the run whole. So does a run of one stage: its whole build, one stage
    // between YcToHsv's and HsvToYc's tables, costs less than the split's join.
    if (fresh || changed > 1 || count < kShortestSplitRun ||
        !RebuildThroughSplit(set, *run, stage, blocks)) {
        const size_t block = static_cast<size_t>(first);
        BuildHsvRunTables(run->tables, set.hueCurves + block * kHueBlockEntries,
                          set.saturationCurves + block * kSaturationBlockEntries,
                          set.valueCurves + block * kValueBlockEntries, count);
    }
    std::memcpy(run->blocks, blocks, static_cast<size_t>(count) * sizeof(uint64_t));
    return &run->tables;
}

void FreePreparedHsvRuns(CurveSet& set) {
    for (Run& run : set.hsvRuns.runs) Forget(run);
    FreeBuffer(set.hsvRuns.split.memory);
    set.hsvRuns.split = Split{};
}

}  // namespace tonalith
