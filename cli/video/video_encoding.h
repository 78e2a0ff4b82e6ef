// How a video stores its colours: the matrix that made its Y'CbCr from R'G'B' and its range.
// The plug-in works on the host's YC, which is BT.601's; a stream in another matrix is brought to
// the BT.601 YC of the same R'G'B' on the way in and back to its own on the way out.
//
// Between two matrices of one range the change is linear in (Y, Cb, Cr) around the chroma centre
// with no offset: grey keeps its luma and has no chroma in both, so luma keeps its own weight 1
// and chroma never depends on luma. It is carried out on the YC scale the stream's codes are
// spread over, in fixed point, by the loops that make and unmake pixels (cli/video/sample_kernels.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/filter_abi.h"

namespace tonalith::cli {

enum class Matrix { kBt601, kBt709, kBt2020 };

const char* MatrixName(Matrix matrix);  // "BT.601", ...
// "bt601", "bt709", "bt2020" (any case, as on the command line); nullopt otherwise.
std::optional<Matrix> MatrixFromName(const std::string& name);
// ffprobe's color_space: bt709, smpte170m / bt470bg, bt2020nc / bt2020c; nullopt for anything
// else (unknown, unspecified, an RGB or other matrix).
std::optional<Matrix> MatrixFromProbe(const std::string& colorSpace);
// What players and ffmpeg assume when a stream does not say: HD frames (wider than 1024 or taller
// than 576) BT.709, smaller ones BT.601.
Matrix GuessMatrix(int width, int height);

// A 3x3 map on YC pixels in fixed point:
//     out = (k[row][0] Y + k[row][1] Cb + k[row][2] Cr + half) >> kShift, clamped to the scale,
// with the input clamped to the scale first (Y 0..4095, Cb and Cr -2048..2047). The coefficients
// are within 2^-18 of their exact values. Between two matrices luma's own weight is exactly 1,
// chroma's luma weights 0 and every other weight less than 1/4 from what it is in the identity, so
// each output is its own input plus a 16-bit pair of weights times (Cb, Cr): the AVX2 loop forms
// it that way, with one multiply-add.
struct YcMatrix {
    static constexpr int kShift = 17;
    int32_t k[3][3];
};

// The stream's YC to the host's (BT.601) YC of the same colours, and back; null for BT.601,
// whose codes go to the plug-in as they are. Limited range scales the chroma terms of the luma
// row by 219/224, the ratio of its luma and chroma swings.
const YcMatrix* StreamToHost(Matrix matrix, bool limited);
const YcMatrix* HostToStream(Matrix matrix, bool limited);

inline int32_t ClampTo(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// One pixel through the map: what the loops over many (sample_kernels.h) give for each.
inline YcPixel ApplyYcMatrix(const YcMatrix& m, const YcPixel& p) {
    constexpr int32_t half = 1 << (YcMatrix::kShift - 1);
    const int32_t y = ClampTo(p.y, 0, 4095), cb = ClampTo(p.cb, -2048, 2047), cr = ClampTo(p.cr, -2048, 2047);
    const auto row = [&](int r) { return (m.k[r][0] * y + m.k[r][1] * cb + m.k[r][2] * cr + half) >> YcMatrix::kShift; };
    return YcPixel{static_cast<int16_t>(ClampTo(row(0), 0, 4095)), static_cast<int16_t>(ClampTo(row(1), -2048, 2047)),
                   static_cast<int16_t>(ClampTo(row(2), -2048, 2047))};
}

}  // namespace tonalith::cli
