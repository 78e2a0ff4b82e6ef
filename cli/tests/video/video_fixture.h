// What the video tests build their cases from: a stream header from its line, random frames over
// a depth's whole range, and stages the plug-in skips or leaves out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "cli/chain/chain.h"
#include "cli/video/y4m.h"

namespace tonalith::cli::test {

inline Y4mHeader HeaderOf(const std::string& line) {
    std::FILE* in = fmemopen(const_cast<char*>(line.data()), line.size(), "rb");
    const Y4mHeader header = ReadY4mHeader(in, "test.y4m");
    std::fclose(in);
    return header;
}

// Codes over the whole range of the depth, a few deep ones above it (a 10-bit sample holds 16
// bits), so that every stage's conversions meet saturated colours and clamping.
inline FrameBuffer RandomFrame(const Y4mHeader& header, unsigned seed) {
    FrameBuffer frame(header.FrameBytes());
    std::mt19937 random(seed);
    if (header.bitDepth == 8) {
        for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
        return frame;
    }
    const uint32_t top = (1u << header.bitDepth) - 1;
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
        const uint32_t r = static_cast<uint32_t>(random());
        const uint32_t v = r % 16 == 0 ? (r >> 8) & 0xFFFF : (r >> 8) & top;
        frame[i] = static_cast<uint8_t>(v);
        frame[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return frame;
}

// A stage of a type outside the models, with a track set: the plug-in skips it.
inline Stage Unknown(int32_t type) {
    Stage stage;
    stage.model = type;
    stage.tracks[0] = 9;
    return stage;
}

// A stage with every track at zero: left out at the end of a chain, kept before a stage that is not.
inline Stage AllZero(int32_t model) {
    Stage stage;
    stage.model = model;
    return stage;
}

}  // namespace tonalith::cli::test
