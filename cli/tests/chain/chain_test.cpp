/*
 * Tests for the chain forms: JSON text, the 680-byte block and files on disk, plus the stage
 * option, the warnings and the printed table. Failures are read through ErrorOf, and each expected
 * message is matched as a substring, so a case may name only the part of the message it cares
 * about. SampleBlock produces seeded random blocks for the lossless round trip. The folder test
 * writes its files under a per-process temporary directory and removes it at the end.
 */
#include "cli/chain/chain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/chain/chain_report.h"
#include "cli/chain/stage_option.h"
#include "cli/failure.h"
#include "cli/limits.h"

namespace tonalith::cli {
namespace {

// Runs `f` and returns the message of any Failure it throws. Other exceptions pass through and
// fail the test. "(no error)" contains none of the expected texts, so a case that should fail but
// does not is reported with that text.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "(no error)";
}

// Model names are accepted in any case ("hsv"). A track key is either a label or a decimal index
// ("1", "9"). An array of tracks fills from index 0, so [1, 2, 3] puts 3 in track 2. A stage
// without "tracks" is also accepted.
TEST(ChainJson, ReadsModelsByNameAndTracksByLabelOrIndex) {
    const Chain chain = ParseChainJson(R"j({"stages": [
        {"model": "hsv", "tracks": {"H(offs)": 30, "1": -40, "9": 120, "H(width)": 20}},
        {"model": "YCbCr", "tracks": {"Cr(gam)": -5, "Y(clip1)": 16}},
        {"model": "CMYK", "tracks": [1, 2, 3]},
        {"model": "RGB"}]})j",
                                       "t.json");
    // ASSERT rather than EXPECT, so the indexing below never reads past a short vector.
    ASSERT_EQ(chain.stages.size(), 4u);
    EXPECT_EQ(chain.stages[0].model, kHsv);
    EXPECT_EQ(chain.stages[0].tracks[0], 30);
    EXPECT_EQ(chain.stages[0].tracks[1], -40);
    EXPECT_EQ(chain.stages[0].tracks[9], 120);
    EXPECT_EQ(chain.stages[0].tracks[10], 20);
    EXPECT_EQ(chain.stages[1].tracks[15], -5);
    EXPECT_EQ(chain.stages[1].tracks[0], 16);
    EXPECT_EQ(chain.stages[2].tracks[2], 3);
    EXPECT_EQ(chain.stages[3].model, kRgb);
}

TEST(ChainJson, RejectsWithAMessageNamingTheProblem) {
    struct Case {
        std::string json;
        const char* expected;
    };
    // Every message starts with the file name, then the stage and then the track, by both index
    // and label. H(degree) names two HSV tracks (1 and 9), so it must be given by index. Values
    // too large for a double are reported as malformed JSON rather than escaping as an exception.
    const Case cases[] = {
        {R"j({"stages": [{"model": "HSV", "tracks": {"H(width)": 181}}]})j",
         "c.json: stage 1 (HSV): track 10 H(width) = 181 is outside its range 0..180"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": 300}}]})j",
         "c.json: stage 1 (RGB): track 0 R(off) = 300 is outside its range -256..256"},
        {R"j({"stages": [{"model": "RGB"}, {"model": "YCbCr", "tracks": {"1": 5}}]})j",
         "c.json: stage 2 (YCbCr): track 1 Y(clip2) = 5 is outside its range -256..0"},
        {R"j({"stages": [{"model": "HSV", "tracks": {"9": -1}}]})j", "track 9 H(degree) = -1 is outside its range 0..360"},
        {R"j({"stages": [{"model": "HSV", "tracks": {"0": 361}}]})j", "-360..360"},
        {R"j({"stages": [{"model": "HSV", "tracks": {"H(degree)": 10}}]})j", "label H(degree) is shared by tracks 1 or 9"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"Q(off)": 1}}]})j", "unknown track label \"Q(off)\" for RGB"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"16": 1}}]})j", "track index 16 is outside 0..15"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": 1, "0": 2}}]})j", "track 0 R(off) is given twice"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": 1.5}}]})j", "must be an integer"},
        {R"j({"stages": [{"model": "LAB"}]})j", "unknown model \"LAB\""},
        {R"j({"stages": []})j", "a chain has 1 to 10 stages, this one has 0"},
        {R"j({"stages": [{"model": "RGB"}, )j", "c.json: malformed JSON"},
        // Found by fuzzing: a number too large for a double once ended the tool with an
        // uncaught exception.
        {R"j({"format": 88e888, "stages": []})j", "c.json: malformed JSON"},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": 1e999}}]})j", "c.json: malformed JSON"},
        {R"j({})j", "needs a \"stages\" array"},
        // Nothing in a chain is taken silently: misspelt keys, keys given twice, other versions.
        {R"j({"stage": []})j", "c.json: the chain: unknown key \"stage\" (known: format, version, description, stages)"},
        // A description is one line of text, short enough for a listing.
        {R"j({"description": 5, "stages": [{"model": "RGB"}]})j", "c.json: \"description\" is text, not 5"},
        {R"j({"description": "two\nlines", "stages": [{"model": "RGB"}]})j", "\"description\" is one line of at most 200 bytes"},
        {R"({"description": ")" + std::string(201, 'a') + R"(", "stages": [{"model": "RGB"}]})",
         "\"description\" is one line of at most 200 bytes"},
        {R"j({"stages": [{"model": "RGB", "trakcs": {"R(off)": 1}}]})j", "c.json: stage 1: unknown key \"trakcs\""},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": 10, "R(off)": 20}}]})j", "key \"R(off)\" is given twice"},
        {R"j({"stages": [{"model": "RGB"}], "stages": [{"model": "HSV"}]})j", "c.json: key \"stages\" is given twice"},
        {R"j({"stages": [{"model": "RGB", "model": "HSV"}]})j", "key \"model\" is given twice"},
        {R"j({"version": 99, "stages": [{"model": "RGB"}]})j", "\"version\" 99 is not supported (this tonalith reads version 1)"},
        {R"j({"version": "1", "stages": [{"model": "RGB"}]})j", "\"version\" \"1\" is not supported"},
        {R"j({"format": "other", "stages": [{"model": "RGB"}]})j", "\"format\" is not \"tonalith-chain\""},
        // A long value is quoted short.
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}]})j",
         "must be an integer, not \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa..."},
    };
    // The JSON is printed with the message it gave, so a mismatch shows both the input and the
    // output.
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { ParseChainJson(c.json, "c.json"); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.json << "\n  gave: " << error;
    }
}

// Nesting is refused from the text: 50,000 levels once overflowed the stack in the parser (and
// again when the error message printed the value).
TEST(ChainJson, DeepNestingIsRefusedBeforeParsing) {
    // The depth counts every bracket or brace from the outer object. The object, the stages array,
    // the stage and the tracks object make 4, so [[[[[1]]]]] reaches 9 and [[[[1]]]] reaches 8,
    // the deepest level allowed.
    struct Case {
        std::string json;
        bool refused;
    };
    // nest(2, "[", "]") gives "[[]]". The object form gives {"a":{"a":}}, which is not valid JSON,
    // but that does not matter because the depth check refuses it before any parsing.
    const auto nest = [](int depth, const std::string& open, const std::string& close) {
        std::string inner;
        for (int i = 0; i < depth; ++i) inner += open;
        for (int i = 0; i < depth; ++i) inner += close;
        return inner;
    };
    const Case cases[] = {
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": )j" + nest(50000, "[", "]") + "}}]}", true},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": )j" + nest(5000, "{\"a\":", "}") + "}}]}", true},
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": [[[[[1]]]]]}}]})j", true},  // 9 levels
        {R"j({"stages": [{"model": "RGB", "tracks": {"R(off)": [[[[1]]]]}}]})j", false},   // 8: refused later, as a non-integer
        // Brackets inside strings are text, not nesting.
        {R"j({"stages": [{"model": "RGB", "tracks": {"[[[[[[[[[[\"{{{{{{{{{{": 1}}]})j", false},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { ParseChainJson(c.json, "deep.json"); });
        // Only the first 80 bytes of the input and 200 of the error are printed, so a failure does
        // not flood the log with the 50,000-level text.
        EXPECT_EQ(error.find("deep.json: JSON nested more than 8 levels deep") != std::string::npos, c.refused)
            << c.json.substr(0, 80) << "\n  gave: " << error.substr(0, 200);
        // Also checks that the message does not quote the huge nested value.
        EXPECT_LT(error.size(), 300u);
    }
}

TEST(ChainFile, FoldersHugeAndUnreadableFilesAreOneClearError) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that happen at the same time from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("tonalith-chain-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // One byte over the limit is refused on size alone.
    std::ofstream(dir / "big.json") << std::string(kMaxChainFileBytes + 1, ' ');
    // 60 spaces short of the limit, plus the 30-byte JSON, leaves the file 30 bytes under it.
    // Leading whitespace is allowed before the JSON.
    std::ofstream(dir / "fits.json") << std::string(kMaxChainFileBytes - 60, ' ') << R"j({"stages": [{"model": "RGB"}]})j";
    struct Case {
        std::string path, expected;
    };
    // The folder message is checked from its ": ", the text that follows the path.
    const Case cases[] = {
        {dir.string(), ": is a folder, not a chain"},
        {(dir / "big.json").string(), "big.json: over 1024 KiB, too large for a chain"},
        {(dir / "missing.json").string(), "missing.json: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { LoadChainFile(c.path); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.path << "\n  gave: " << error;
    }
    EXPECT_EQ(LoadChainFile((dir / "fits.json").string()).chain.stages.size(), 1u);
    fs::remove_all(dir);
}

TEST(ChainJson, ElevenStagesAreRefused) {
    std::string json = R"j({"stages": [)j";
    // No comma before the first stage, one before each later stage, for 11 stages, one over the
    // limit.
    for (int i = 0; i < 11; ++i) json += std::string(i ? "," : "") + R"j({"model": "RGB"})j";
    json += "]}";
    EXPECT_NE(ErrorOf([&] { ParseChainJson(json, "x"); }).find("1 to 10 stages"), std::string::npos);
}

// A block as a host stores it: used records in range, plus a record past the used ones that only
// keeps a type, which the plug-in leaves out but a lossless conversion must keep.
Block SampleBlock(uint32_t seed) {
    std::mt19937 random(seed);
    Chain chain;
    for (int s = 0; s < 6; ++s) {
        Stage stage;
        stage.model = static_cast<int32_t>(random() % 4);
        for (int t = 0; t < kTracks; ++t) {
            const TrackRange range = ModelRange(stage.model, t);
            // The value is uniform in low..high. For -256..256 that is 513 values, so random() %
            // 513 is added to -256.
            stage.tracks[t] = range.low + static_cast<int32_t>(random() % (range.high - range.low + 1));
        }
        chain.stages.push_back(stage);
    }
    Stage trailing;
    trailing.model = kHsv;
    chain.stages.push_back(trailing);
    return ToBlock(chain);
}

TEST(ChainForms, BlockToJsonToBlockIsByteExact) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const Block block = SampleBlock(seed);
        // The block goes to a Chain, then to JSON, then back through the form detection. The
        // result must match the original block byte for byte, the trailing record included.
        const std::string json = ChainToJson(FromBlock(block.data(), block.size(), "b"), "b");
        const LoadedChain back = ParseChainBytes(json, "j");
        ASSERT_EQ(back.form, ChainForm::kJson);
        EXPECT_EQ(ToBlock(back.chain), block) << json;
    }
}

TEST(ChainJson, KeepsTheDescriptionThroughTheJsonForm) {
    const Chain chain = ParseChainJson(R"({"description": "teal shadows", "stages": [{"model": "RGB"}]})", "c.json");
    EXPECT_EQ(chain.description, "teal shadows");
    EXPECT_EQ(ParseChainJson(ChainToJson(chain, "c.json"), "again.json").description, "teal shadows");
    // When a chain has no description, the JSON it writes carries no "description" key at all.
    EXPECT_EQ(ChainToJson(ParseChainJson(R"({"stages": [{"model": "RGB"}]})", "c.json"), "c.json").find("description"),
              std::string::npos);
}

// Each record is 16 tracks of 4 bytes each, followed by the type at offset 64, so a record is 68
// bytes. Track 3 of the second record sits at 68+12, and -2 is stored as FE FF FF FF. The third
// record is unused, and its type byte is 0.
TEST(ChainForms, BlockLayoutIsLittleEndianRecordsOf68Bytes) {
    Chain chain;
    chain.stages.resize(2);
    chain.stages[1].model = kCmyk;
    chain.stages[1].tracks[3] = -2;
    const Block block = ToBlock(chain);
    EXPECT_EQ(block[68 + 12], 0xFE);
    EXPECT_EQ(block[68 + 15], 0xFF);
    EXPECT_EQ(block[68 + 64], 2);
    EXPECT_EQ(block[2 * 68 + 64], 0);
}

// The form is decided by content, not by the file's extension. A '{' first byte with NULs after it
// is still a block. JSON is recognised after a UTF-8 byte order mark and leading spaces, even in a
// file named .bin.
TEST(ChainForms, ToldApartByContent) {
    // A block whose first track makes its first byte '{' is still a block: it holds NUL bytes.
    Chain chain;
    chain.stages.resize(1);
    chain.stages[0].tracks[0] = '{';
    const Block block = ToBlock(chain);
    const LoadedChain asBlock = ParseChainBytes(std::string(block.begin(), block.end()), "x.json");
    EXPECT_EQ(asBlock.form, ChainForm::kBlock);
    EXPECT_EQ(asBlock.chain.stages[0].tracks[0], '{');
    const LoadedChain asJson = ParseChainBytes("\xEF\xBB\xBF  {\"stages\": [{\"model\": \"RGB\"}]}", "x.bin");
    EXPECT_EQ(asJson.form, ChainForm::kJson);
}

TEST(ChainForms, WrongSizesAreRefused) {
    // The '\1' bytes keep the text from looking like JSON, and 600 is not 680, so neither form
    // fits and the size is quoted.
    EXPECT_NE(ErrorOf([] { ParseChainBytes(std::string(600, '\1'), "short.bin"); }).find("short.bin: neither a JSON chain nor a 680-byte chain block (600 bytes)"),
              std::string::npos);
    EXPECT_NE(ErrorOf([] { ParseChainBytes("", "empty.bin"); }).find("empty.bin: the file is empty"), std::string::npos);
    EXPECT_NE(ErrorOf([] { LoadChainFile("/nonexistent/chain.json"); }).find("/nonexistent/chain.json: cannot open"),
              std::string::npos);
}

// ChainToJson refuses what the parser would refuse: an out-of-range track, or a type that is not a
// known model. A default Stage is RGB, as the message shows.
TEST(ChainForms, JsonCannotCarryWhatTheRangesForbid) {
    Chain chain;
    chain.stages.resize(1);
    chain.stages[0].tracks[0] = 300;
    EXPECT_NE(ErrorOf([&] { ChainToJson(chain, "b.bin"); }).find("b.bin: stage 1 (RGB) track 0 R(off) = 300 is outside its range -256..256"),
              std::string::npos);
    chain.stages[0] = Stage{};
    chain.stages[0].model = 7;
    EXPECT_NE(ErrorOf([&] { ChainToJson(chain, "b.bin"); }).find("type 7"), std::string::npos);
}

TEST(ChainWarnings, ReportWhatThePluginWillChange) {
    Chain chain;
    chain.stages.resize(4);
    chain.stages[0].model = kHsv;
    chain.stages[0].tracks[10] = 200;
    chain.stages[1].model = 9;
    chain.stages[1].tracks[0] = 1;
    // Stages 3 and 4 are both all zero. They are reported together as a range, "stages 3..4".
    chain.stages[2].model = kYcbcr;  // all zero and last in use: left out
    chain.stages[3].model = kRgb;
    const auto warnings = ChainWarnings(chain, "w");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("track 10 H(width) = 200 is outside 0..180; the plug-in clamps it to 180"), std::string::npos);
    EXPECT_NE(warnings[1].find("unknown type"), std::string::npos);
    EXPECT_NE(warnings[2].find("stages 3..4"), std::string::npos);
    Chain clean;
    clean.stages.resize(1);
    // A single default stage gives no warnings.
    EXPECT_TRUE(ChainWarnings(clean, "w").empty());
}

TEST(StageOption, BuildsAStageFromTheCommandLine) {
    // The syntax is "MODEL: LABEL=VALUE, ...", with spaces allowed. S(con2) is track 8 and "9" is
    // an index. A model alone, in any case, gives a stage with every track left at zero.
    const Stage stage = ParseStageOption("HSV: H(offs)=30, S(con2)=64, 9=120");
    EXPECT_EQ(stage.model, kHsv);
    EXPECT_EQ(stage.tracks[0], 30);
    EXPECT_EQ(stage.tracks[8], 64);
    EXPECT_EQ(stage.tracks[9], 120);
    EXPECT_EQ(ParseStageOption("ycbcr").model, kYcbcr);
    EXPECT_NE(ErrorOf([] { ParseStageOption("RGB: R(off)=x"); }).find("not an integer"), std::string::npos);
    EXPECT_NE(ErrorOf([] { ParseStageOption("RGB: R(off)"); }).find("expected LABEL=VALUE"), std::string::npos);
    EXPECT_NE(ErrorOf([] { ParseStageOption("RGB: R(off)=257"); }).find("outside its range -256..256"), std::string::npos);
}

TEST(ChainTable, ShowsLabelsPerModel) {
    Chain chain;
    chain.stages.resize(2);
    chain.stages[1].model = kHsv;
    chain.stages[1].tracks[9] = 45;
    // A row is an index right-aligned in four columns, then the label, then the value. "-" stands
    // for a track that has no label.
    const std::string table = FormatChainTable(chain);
    EXPECT_NE(table.find("stage 2: HSV"), std::string::npos);
    EXPECT_NE(table.find("   9  H(degree)      45"), std::string::npos) << table;
    EXPECT_NE(table.find("  15  -               0"), std::string::npos) << table;
}

}  // namespace
}  // namespace tonalith::cli
