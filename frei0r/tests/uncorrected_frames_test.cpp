// The filter itself, linked with the plug-in's sources built to let allocations fail: a frame the
// plug-in leaves as it came is reported once per instance and counted, never passed off silently.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colour/allocation.h"
#include "frei0r/frei0r_filter.h"

namespace tonalith::frei0r {
namespace {

constexpr unsigned kWidth = 16, kHeight = 8;

std::vector<uint32_t> Picture() {
    std::vector<uint32_t> rgba(kWidth * kHeight);
    for (size_t i = 0; i < rgba.size(); ++i) {
        const auto v = static_cast<uint32_t>(i * 7 % 256);
        rgba[i] = v | (255 - v) << 8 | (v / 2 + 60) << 16 | 0xFFu << 24;
    }
    return rgba;
}

class UncorrectedFrames : public ::testing::Test {
protected:
    void TearDown() override { SetAllocationFault(0); }
};

TEST_F(UncorrectedFrames, AreReportedOnceAndCountedEachTime) {
    const std::vector<uint32_t> in = Picture();
    std::vector<uint32_t> out(in.size());
    FilterInstance filter(kWidth, kHeight);
    filter.SetChain("RGB: R(off)=60");
    filter.Process(in.data(), out.data(), 0.0);
    ASSERT_NE(out, in) << "the chain should change the frame";
    ASSERT_EQ(filter.UncorrectedFrames(), 0u);

    // From here on every allocation fails: the RGB stage's working buffer cannot be had.
    SetAllocationFault(1, true);
    testing::internal::CaptureStderr();
    for (int frame = 1; frame <= 3; ++frame) {
        std::fill(out.begin(), out.end(), 0u);
        filter.Process(in.data(), out.data(), frame * 0.04);
        EXPECT_EQ(out, in) << "frame " << frame << " should come out as it went in";
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(filter.UncorrectedFrames(), 3u);
    EXPECT_NE(reported.find("the frame at 0.040 s (this filter's frame 2) went through uncorrected"), std::string::npos)
        << reported;
    EXPECT_EQ(reported.find("uncorrected"), reported.rfind("uncorrected")) << "reported more than once: " << reported;

    // Memory back: frames are corrected again, and the count stays.
    SetAllocationFault(0);
    filter.Process(in.data(), out.data(), 0.16);
    EXPECT_NE(out, in);
    EXPECT_EQ(filter.UncorrectedFrames(), 3u);

    // Each instance reports its own first.
    FilterInstance other(kWidth, kHeight);
    other.SetChain("RGB: G(off)=30");
    SetAllocationFault(1, true);
    testing::internal::CaptureStderr();
    other.Process(in.data(), out.data(), 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the frame at 1.000 s (this filter's frame 1)"), std::string::npos);
    EXPECT_EQ(other.UncorrectedFrames(), 1u);
    EXPECT_EQ(filter.UncorrectedFrames(), 3u);
}

}  // namespace
}  // namespace tonalith::frei0r
