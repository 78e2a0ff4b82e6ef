// How much of a deep source's depth each model keeps: a 10-bit grey ramp, every limited-range
// code from black (64) to white (940), through one stage of each model, counted in the output.
// The figures the README's table and `tonalith models` give come from here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <filesystem>
#include <fstream>
#include <set>

#include "cli/chain/block.h"
#include "cli/chain/models.h"
#include "cli/files/output_file.h"
#include "cli/plugin/plugin_host.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kBlack = 64, kWhite = 940, kCodes = kWhite - kBlack + 1;

// One 4:4:4 10-bit frame, one row: Y the ramp, Cb and Cr neutral.
std::string Ramp() {
    std::string out = "YUV4MPEG2 W" + std::to_string(kCodes) + " H1 F25:1 Ip A1:1 C444p10 XCOLORRANGE=LIMITED\nFRAME\n";
    const auto put = [&out](int v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    for (int y = kBlack; y <= kWhite; ++y) put(y);
    for (int plane = 0; plane < 2; ++plane)
        for (int i = 0; i < kCodes; ++i) put(512);
    return out;
}

// The distinct Y codes of the ramp after `stage`.
int CodesKept(const Stage& stage) {
    const fs::path dir = fs::temp_directory_path() / ("tonalith-depth-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "ramp.y4m", out = dir / "out.y4m";
    const std::string ramp = Ramp();
    std::ofstream(in, std::ios::binary) << ramp;
    PluginHost host(TONALITH_PLUGIN_PATH);
    Chain chain;
    chain.stages.push_back(stage);
    host.SetChain(ToBlock(chain));
    std::FILE* file = std::fopen(in.c_str(), "rb");
    {
        OutputFile output(out.string());
        ProcessY4m(file, in.string(), output, host, VideoOptions{});
        output.Commit();
    }
    std::fclose(file);
    std::ifstream back(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    const size_t start = ramp.find("FRAME\n") + 6;
    std::set<int> codes;
    for (int i = 0; i < kCodes; ++i)
        codes.insert(static_cast<uint8_t>(bytes[start + 2 * i]) | static_cast<uint8_t>(bytes[start + 2 * i + 1]) << 8);
    return static_cast<int>(codes.size());
}

Stage StageOf(int model, std::initializer_list<std::pair<int, int>> tracks) {
    Stage stage;
    stage.model = model;
    for (const auto& [track, value] : tracks) stage.tracks[static_cast<size_t>(track)] = value;
    return stage;
}

TEST(ModelDepth, ATenBitRampKeepsItsCodesOnlyThroughTheModelsThatSayTheyKeepDepth) {
    struct Case {
        const char* name;
        Stage stage;
        bool asItIs;  // the stage leaves the picture as it is
    };
    // Per model a stage that leaves the picture as it is, and one that bends its tones.
    const Case cases[] = {
        {"RGB, as it is", StageOf(kRgb, {}), true},
        {"RGB, gamma +20", StageOf(kRgb, {{3, 20}, {8, 20}, {13, 20}}), false},
        {"CMYK, as it is", StageOf(kCmyk, {}), true},
        {"CMYK, K gamma +20", StageOf(kCmyk, {{15, 20}}), false},
        {"YCbCr, as it is", StageOf(kYcbcr, {}), true},
        {"YCbCr, Y gamma +20", StageOf(kYcbcr, {{7, 20}}), false},
        {"HSV, as it is", StageOf(kHsv, {}), true},
        {"HSV, V gamma +20", StageOf(kHsv, {{14, 20}}), false},
    };
    for (const auto& c : cases) {
        const int kept = CodesKept(c.stage);
        std::printf("%-20s %d of %d codes\n", c.name, kept, kCodes);  // the README's figures
        if (ModelKeepsDepth(c.stage.model)) {
            EXPECT_GT(kept, 800) << c.name;
            if (c.asItIs) {
                EXPECT_EQ(kept, kCodes) << c.name;
            }
        } else {
            EXPECT_LE(kept, 256) << c.name;
        }
        // What `tonalith models` says a stage left as it is keeps.
        if (c.asItIs) {
            const std::string said = ModelDepth(c.stage.model);
            const std::string figure = kept == kCodes ? "all " + std::to_string(kCodes) + " of its codes"
                                                      : std::to_string(kept) + " of its " + std::to_string(kCodes) + " codes";
            EXPECT_NE(said.find(figure), std::string::npos)
                << c.name << ": measured " << kept << ", said: " << said;
        }
    }
}

}  // namespace
}  // namespace tonalith::cli
