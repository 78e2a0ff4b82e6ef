#include "cli/video/band_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "cli/chain/block.h"
#include "cli/chain/stage_option.h"
#include "cli/tests/video/video_fixture.h"
#include "cli/video/y4m.h"

namespace tonalith::cli {
namespace {

using test::HeaderOf;

TEST(BandCount, OneCountForEveryJobWithinTheCap) {
    const struct {
        int requested, cores, expected;
    } cases[] = {
        {0, 1, 1},     {0, 8, 8},      {0, 64, 64},   {0, 65, kMaxBands}, {0, 256, kMaxBands}, {0, 0, 1},
        {3, 256, 3},   {1, 8, 1},      {100, 2, kMaxBands},               {-5, 4, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BandCount(c.requested, c.cores), c.expected) << c.requested << " requested, " << c.cores << " cores";
    EXPECT_GE(BandCount(0), 1);
    EXPECT_LE(BandCount(0), kMaxBands);
}

// A corrector takes as many bands as it is given hosts: each band's result has a place of its own
// (more bands than the cap, here, must not write past a fixed-size table), and the frame comes out
// as one band corrects it.
TEST(FrameCorrectorBands, MoreBandsThanTheCapCorrectLikeOne) {
    const Y4mHeader header = HeaderOf("YUV4MPEG2 W24 H150 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n");
    FrameBuffer in(header.FrameBytes()), one(header.FrameBytes()), many(header.FrameBytes());
    std::mt19937 random(7);
    for (uint8_t& b : in) b = static_cast<uint8_t>(random());
    PluginHost host(TONALITH_PLUGIN_PATH);
    host.SetChain(ToBlock(Chain{{ParseStageOption("YCbCr: Y(0con)=30"), ParseStageOption("HSV: H(offs)=40")}}));
    host.SetLimitedRange(true);
    {
        FrameCorrector corrector(header, {&host});
        ASSERT_TRUE(corrector.Correct(in.data(), one.data()));
    }
    constexpr int kBands = kMaxBands + 6;
    std::vector<PluginHost*> hosts(kBands, nullptr);
    hosts[0] = &host;
    FrameCorrector corrector(header, hosts);
    corrector.SetInstanceMaker([&host] { return host.PrivateInstance(); });
    ASSERT_TRUE(corrector.Correct(in.data(), many.data()));
    EXPECT_TRUE(one == many);
    EXPECT_FALSE(one == in) << "the chain should change the frame";
}

}  // namespace
}  // namespace tonalith::cli
