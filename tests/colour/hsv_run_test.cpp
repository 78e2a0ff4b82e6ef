// A run of HSV stages fused into two tables must give exactly the pixels of the step-by-step rule
// (YcToHsv, each stage's applier in turn, HsvToYc) for every pixel a host may hand over: chroma
// on both sides of zero, at and past the clamps, Y past its clamp, rows of any length with tails.
// And the tables kept between frames must follow the curves when a slider moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "colour/appliers.h"
#include "colour/conversion_tables.h"
#include "colour/converters.h"
#include "colour/curve_set.h"
#include "colour/hsv_run.h"
#include "fake_host.h"
#include "host/chain_operations.h"
#include "host/frame_pipeline.h"
#include "host/plugin_state.h"
#include "stages/stage_table.h"

namespace tonalith {
namespace {

struct Blocks {
    std::vector<int16_t> hue, saturation, value;
};

// Random blocks of `count` stages: hue and saturation anywhere in 0..1023 as the builders make
// them, value anywhere an int16 reaches, so the next stage's clamp is exercised.
Blocks RandomBlocks(int count, std::mt19937& random) {
    std::uniform_int_distribution<int> unit(0, 1023), any(-32768, 32767);
    Blocks b;
    b.hue.resize(kHueBlockEntries * count);
    b.saturation.resize(kSaturationBlockEntries * count);
    b.value.resize(kValueBlockEntries * count);
    for (auto& e : b.hue) e = static_cast<int16_t>(unit(random));
    for (auto& e : b.saturation) e = static_cast<int16_t>(unit(random));
    for (auto& e : b.value) e = static_cast<int16_t>(any(random) % 2 ? any(random) : unit(random) * 4);
    return b;
}

// The step-by-step rule over the image pixels of `frame`, as the pipeline took it row by row.
void StepByStep(const FrameView& frame, const Blocks& b, int count) {
    std::vector<Hsv16> row(static_cast<size_t>(frame.width > 0 ? frame.width : 1));
    FrameView one = frame;
    one.height = 1;
    one.rowPitch = frame.width;
    for (int32_t y = 0; y < frame.height; ++y) {
        YcPixel* pixels = frame.pixels + static_cast<size_t>(y) * frame.rowPitch;
        YcToHsv(row.data(), pixels, 1, frame.width, 0);
        for (int m = 0; m < count; ++m)
            ApplyHsvCurves(one, row.data(), b.hue.data() + m * kHueBlockEntries,
                           b.saturation.data() + m * kSaturationBlockEntries,
                           b.value.data() + m * kValueBlockEntries);
        HsvToYc(pixels, row.data(), 1, frame.width, 0);
    }
}

class HsvRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildHsvTables(); }
};

TEST_F(HsvRun, FusedTablesGiveTheStepByStepPixels) {
    struct Geometry {
        int32_t width, height, rowPitch;
    };
    // Widths on both sides of the wide path's 32 pixels, with and without row tails.
    const Geometry geometries[] = {{1, 1, 1},   {7, 3, 9},   {31, 2, 31}, {32, 2, 35},
                                   {33, 2, 33}, {64, 3, 70}, {65, 2, 65}, {0, 2, 4}};
    std::mt19937 random(23);
    std::uniform_int_distribution<int> any(-32768, 32767), near(-2100, 2100), luma(-50, 4150),
        kind(0, 4), corner(0, 7);
    for (int count = 1; count <= 3; ++count) {
        const Blocks blocks = RandomBlocks(count, random);
        std::vector<HsvRunTables::Chroma> chroma(HsvRunTables::kChromaEntries);
        std::vector<int16_t> value(4096);
        HsvRunTables tables{chroma.data(), value.data()};
        BuildHsvRunTables(tables, blocks.hue.data(), blocks.saturation.data(), blocks.value.data(),
                          count);
        for (const Geometry& g : geometries) {
            std::vector<YcPixel> pixels(static_cast<size_t>(g.rowPitch) * g.height);
            for (auto& p : pixels) {
                switch (kind(random)) {
                    case 0:  // any int16: clamped on every component
                        p = {static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random)),
                             static_cast<int16_t>(any(random))};
                        break;
                    case 1: {  // the corners and edges of the chroma plane, Y at its ends
                        const int16_t edges[] = {-2048, -2047, -1, 0, 1, 2046, 2047, -4};
                        p = {static_cast<int16_t>(corner(random) % 2 ? 4095 : 0),
                             edges[corner(random)], edges[corner(random)]};
                        break;
                    }
                    default:  // near the nominal range, both halves of the tables
                        p = {static_cast<int16_t>(luma(random)), static_cast<int16_t>(near(random)),
                             static_cast<int16_t>(near(random))};
                        break;
                }
            }
            std::vector<YcPixel> expected = pixels;
            FrameView frame{};
            frame.width = g.width, frame.height = g.height, frame.rowPitch = g.rowPitch;
            frame.pixels = expected.data();
            StepByStep(frame, blocks, count);
            for (const bool wide : {false, true}) {
            std::vector<YcPixel> got = pixels;
            frame.pixels = got.data();
            ApplyHsvRun(frame, tables, wide);
            for (size_t i = 0; i < pixels.size(); ++i) {
                ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(YcPixel)), 0)
                    << (wide ? "wide path where the CPU has it, " : "plain loop, ")
                    << count << " stages, pixel " << i << " (x " << i % g.rowPitch << ", y "
                    << i / g.rowPitch << ") of " << g.width << "x" << g.height << ", pitch "
                    << g.rowPitch << ": got " << got[i].y << "," << got[i].cb << ","
                    << got[i].cr << " want " << expected[i].y << "," << expected[i].cb << ","
                    << expected[i].cr;
            }
            }
        }
    }
}

// Through the host: a run of two HSV stages with a YCbCr stage on each side of it, a frame, a
// slider move on the second stage, another frame. Each frame must match the step-by-step rule
// with the blocks the curve set holds at that moment.
TEST(HsvRunInChain, KeptTablesFollowASliderMove) {
    testing::FakeHost host;
    const int32_t types[] = {kStageYcbcr, kStageHsv, kStageHsv, kStageYcbcr};
    for (int32_t s = 0; s < 4; ++s) staticPluginState.stageTable.stages[s].type = types[s];
    staticPluginState.chain.stageCount = 4;
    staticPluginState.stageTable.stages[1].tracks[0] = 40;   // H(offs)
    staticPluginState.stageTable.stages[1].tracks[4] = 30;   // S(offs)
    staticPluginState.stageTable.stages[2].tracks[12] = 20;  // V(offs)
    for (int move = 0; move < 3; ++move) {
        testing::TestFrame frame(9, 4, 12);
        frame.FillPattern(static_cast<uint32_t>(move + 5));
        std::vector<YcPixel> expected = frame.pixels;
        if (move > 0) staticPluginState.stageTable.stages[2].tracks[0] = 25 * move;  // second stage's H(offs)
        BuildCurves(staticPluginState);
        const CurveSet& curves = staticPluginState.curves;
        // The expected frame, from the blocks as they stand: YCbCr, the HSV run, YCbCr.
        FrameView record = ViewOf(frame.record);
        record.pixels = expected.data();
        ApplyYcCurves(record, curves.ycCurves);
        Blocks blocks;
        blocks.hue.assign(curves.hueCurves, curves.hueCurves + 2 * kHueBlockEntries);
        blocks.saturation.assign(curves.saturationCurves,
                                 curves.saturationCurves + 2 * kSaturationBlockEntries);
        blocks.value.assign(curves.valueCurves, curves.valueCurves + 2 * kValueBlockEntries);
        StepByStep(record, blocks, 2);
        ApplyYcCurves(record, curves.ycCurves + kYcBlockEntries);

        host.Process(frame.record);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(std::memcmp(&frame.pixels[i], &expected[i], sizeof(YcPixel)), 0)
                << "after " << move << " slider moves, pixel " << i;
    }
}

// Tracks that make each of ten HSV stages differ: hue offset, saturation offset, a hue window and
// a value offset.
void HsvTracks(int stage, int32_t* tracks) {
    tracks[0] = 17 * stage - 60;   // H(offs)
    tracks[4] = 9 * stage - 30;    // S(offs)
    tracks[9] = 36 * stage;        // H(degree)
    tracks[10] = 40 + 5 * stage;   // H(width)
    tracks[11] = 30;               // H(slope)
    tracks[12] = 4 * stage - 20;   // V(offs)
}

Blocks BlocksOf(const CurveSet& set, int32_t first, int32_t count) {
    const size_t f = static_cast<size_t>(first), n = static_cast<size_t>(count);
    Blocks b;
    b.hue.assign(set.hueCurves + f * kHueBlockEntries, set.hueCurves + (f + n) * kHueBlockEntries);
    b.saturation.assign(set.saturationCurves + f * kSaturationBlockEntries,
                        set.saturationCurves + (f + n) * kSaturationBlockEntries);
    b.value.assign(set.valueCurves + f * kValueBlockEntries,
                   set.valueCurves + (f + n) * kValueBlockEntries);
    return b;
}

// Frames for the kept tables: one pixel on every quartered chroma pair (so every entry of the
// chroma table is read, Y over its whole range and past it), and a photograph's spread, a few
// saturated patches near grey, which reads a small part of the plane.
std::vector<YcPixel> EveryChromaPair() {
    std::vector<YcPixel> pixels(HsvRunTables::kChromaEntries);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = {static_cast<int16_t>(static_cast<int>(i % 4300) - 100),
                     static_cast<int16_t>((static_cast<int>(i / 1024) - 512) * 4 + (i & 3)),
                     static_cast<int16_t>((static_cast<int>(i % 1024) - 512) * 4 + (i >> 2 & 3))};
    return pixels;
}

std::vector<YcPixel> FewChromaPairs() {
    std::vector<YcPixel> pixels(64 * 48);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int x = static_cast<int>(i % 64), y = static_cast<int>(i / 64);
        pixels[i] = {static_cast<int16_t>(600 + 40 * y + grain(random)),
                     static_cast<int16_t>((x < 32 ? -300 : 40) + grain(random)),
                     static_cast<int16_t>((y < 24 ? 420 : -25) + grain(random))};
    }
    return pixels;
}

// The kept tables of a run, after a move, against the step-by-step rule with the blocks the set
// holds: every entry against a whole build, and frames through them against the appliers.
void ExpectKeptTablesMatch(CurveSet& set, int32_t first, int32_t count, bool everyPair,
                           const std::string& where) {
    const HsvRunTables* kept = PreparedHsvRun(set, first, count);
    ASSERT_NE(kept, nullptr) << where;
    const Blocks blocks = BlocksOf(set, first, count);
    std::vector<HsvRunTables::Chroma> chroma(HsvRunTables::kChromaEntries);
    std::vector<int16_t> value(4096);
    HsvRunTables whole{chroma.data(), value.data()};
    BuildHsvRunTables(whole, blocks.hue.data(), blocks.saturation.data(), blocks.value.data(),
                      count);
    if (std::memcmp(kept->chroma, chroma.data(), chroma.size() * sizeof(chroma[0])) != 0) {
        for (size_t i = 0; i < chroma.size(); ++i)
            ASSERT_TRUE(kept->chroma[i].cb == chroma[i].cb && kept->chroma[i].cr == chroma[i].cr)
                << where << ": chroma entry [" << i / 1024 << "][" << i % 1024 << "]";
    }
    ASSERT_EQ(std::memcmp(kept->value, value.data(), value.size() * sizeof(int16_t)), 0) << where;

    std::vector<YcPixel> pixels = everyPair ? EveryChromaPair() : FewChromaPairs();
    FrameView frame{};
    frame.width = everyPair ? 1024 : 64;
    frame.height = static_cast<int32_t>(pixels.size()) / frame.width;
    frame.rowPitch = frame.width;
    std::vector<YcPixel> expected = pixels;
    frame.pixels = expected.data();
    StepByStep(frame, blocks, count);
    frame.pixels = pixels.data();
    ApplyHsvRun(frame, *kept);
    for (size_t i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(std::memcmp(&pixels[i], &expected[i], sizeof(YcPixel)), 0)
            << where << ": pixel " << i << " got " << pixels[i].y << "," << pixels[i].cb << ","
            << pixels[i].cr << " want " << expected[i].y << "," << expected[i].cb << ","
            << expected[i].cr;
}

// A drag moves one stage many times; the kept tables of a run of ten are then rebuilt through the
// run split around that stage. Whatever the order of the moves (the same stage again, another
// one, the first, the last, two stages at once as a linked pair does), every table and every pixel
// must stay those of the step-by-step rule.
TEST_F(HsvRun, KeptTablesOfTenStagesFollowEverySequenceOfMoves) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> moves;  // each move: the stages it changes
        int splitAround;                      // the stage the run is split around after them; -1 none
        bool everyPair;  // the last frame has every chroma pair (else a photograph's few)
    };
    const Case cases[] = {
        {"the first stage, three times", {{0}, {0}, {0}}, 0, true},
        {"the last stage, twice", {{9}, {9}}, 9, false},
        {"a middle stage, then another, then back", {{4}, {4}, {7}, {7}, {4}}, 4, true},
        {"first and last in turn", {{0}, {9}, {0}, {9}}, 9, false},
        {"two stages at once between moves of one", {{3}, {3, 5}, {3}, {3}}, 3, false},
        {"two stages at once only", {{2, 8}, {2, 8}}, -1, false},
    };
    for (const Case& c : cases) {
        StageTable table{};
        for (int s = 0; s < 10; ++s) {
            table.stages[s].type = kStageHsv;
            HsvTracks(s, table.stages[s].tracks);
        }
        CurveSet set;
        BuildCurves(set, table, 10);
        ASSERT_NE(PreparedHsvRun(set, 0, 10), nullptr) << c.name;
        for (size_t m = 0; m < c.moves.size(); ++m) {
            for (const int stage : c.moves[m]) {
                table.stages[stage].tracks[0] += 7;   // H(offs)
                table.stages[stage].tracks[4] -= 5;   // S(offs)
                table.stages[stage].tracks[12] += 3;  // V(offs)
            }
            BuildCurves(set, table, 10);
            const bool last = m + 1 == c.moves.size();
            ExpectKeptTablesMatch(set, 0, 10, last && c.everyPair,
                                  std::string(c.name) + ", after move " + std::to_string(m + 1));
        }
        const PreparedHsvRuns::Split& split = set.hsvRuns.split;
        if (c.splitAround < 0) {
            EXPECT_EQ(split.count, 0) << c.name;
        } else {
            EXPECT_EQ(split.count, 10) << c.name;
            EXPECT_EQ(split.stage, c.splitAround) << c.name;
        }
        FreeCurves(set);
    }
}

// Two runs in one chain (HSV x3, YCbCr, HSV x2): a move in one run rebuilds that run's tables and
// keeps the other's as they are, and a move in the other then takes the split over.
TEST_F(HsvRun, AMoveInOneRunKeepsTheOtherRunsTables) {
    StageTable table{};
    const int32_t types[] = {kStageHsv, kStageHsv, kStageHsv, kStageYcbcr, kStageHsv, kStageHsv};
    for (int s = 0; s < 6; ++s) {
        table.stages[s].type = types[s];
        HsvTracks(s, table.stages[s].tracks);
    }
    CurveSet set;
    BuildCurves(set, table, 6);
    ASSERT_NE(PreparedHsvRun(set, 0, 3), nullptr);
    HsvRunTables::Chroma* second = PreparedHsvRun(set, 3, 2)->chroma;
    // A mark no build writes: still there after the move only if the tables were kept.
    const HsvRunTables::Chroma made = second[0];
    second[0] = {-32768, -32768};
    table.stages[1].tracks[0] += 11;
    BuildCurves(set, table, 6);
    ExpectKeptTablesMatch(set, 0, 3, false, "the moved run");
    EXPECT_EQ(PreparedHsvRun(set, 3, 2)->chroma, second);
    EXPECT_EQ(second[0].cb, -32768) << "the run the move did not touch was rebuilt";
    second[0] = made;
    ExpectKeptTablesMatch(set, 3, 2, false, "the run the move did not touch");
    for (int move = 0; move < 2; ++move) {
        table.stages[5].tracks[4] += 13;
        BuildCurves(set, table, 6);
        ExpectKeptTablesMatch(set, 3, 2, false, "the other run, move " + std::to_string(move));
    }
    EXPECT_EQ(set.hsvRuns.split.first, 3);
    EXPECT_EQ(set.hsvRuns.split.stage, 1);
    table.stages[1].tracks[0] += 11;
    BuildCurves(set, table, 6);
    ExpectKeptTablesMatch(set, 0, 3, false, "the first run again");
    ExpectKeptTablesMatch(set, 3, 2, false, "the second run again");
    // The chain's layout changes but keeps its shape (HSV x2, YCbCr, HSV x3): runs made for the old
    // layout are not taken for the new one.
    const int32_t moved[] = {kStageHsv, kStageHsv, kStageYcbcr, kStageHsv, kStageHsv, kStageHsv};
    for (int s = 0; s < 6; ++s) table.stages[s].type = moved[s];
    BuildCurves(set, table, 6);
    ExpectKeptTablesMatch(set, 0, 2, false, "the first run of the new layout");
    ExpectKeptTablesMatch(set, 2, 3, false, "the second run of the new layout");
    FreeCurves(set);
}

}  // namespace
}  // namespace tonalith
