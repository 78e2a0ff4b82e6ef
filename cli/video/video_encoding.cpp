#include "cli/video/video_encoding.h"

#include <algorithm>
#include <cctype>

namespace tonalith::cli {
namespace {

// A matrix's luma weights, from which everything else follows.
struct Weights {
    double kr, kb;
};
constexpr Weights WeightsOf(Matrix matrix) {
    switch (matrix) {
    case Matrix::kBt709: return {0.2126, 0.0722};
    case Matrix::kBt2020: return {0.2627, 0.0593};
    case Matrix::kBt601: break;
    }
    return {0.299, 0.114};
}

struct M3 {
    double m[3][3];
};
constexpr M3 Product(const M3& a, const M3& b) {
    M3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p.m[i][j] += a.m[i][k] * b.m[k][j];
    return p;
}
// R'G'B' to Y'CbCr (Y 0..1, chroma -1/2..1/2) and back.
constexpr M3 Encode(Weights w) {
    const double kg = 1.0 - w.kr - w.kb;
    return {{{w.kr, kg, w.kb},
             {-0.5 * w.kr / (1.0 - w.kb), -0.5 * kg / (1.0 - w.kb), 0.5},
             {0.5, -0.5 * kg / (1.0 - w.kr), -0.5 * w.kb / (1.0 - w.kr)}}};
}
constexpr M3 Decode(Weights w) {
    const double kg = 1.0 - w.kr - w.kb;
    return {{{1.0, 0.0, 2.0 * (1.0 - w.kr)},
             {1.0, -2.0 * (1.0 - w.kb) * w.kb / kg, -2.0 * (1.0 - w.kr) * w.kr / kg},
             {1.0, 2.0 * (1.0 - w.kb), 0.0}}};
}

constexpr int32_t Fixed(double v) {
    const double scaled = v * (1 << YcMatrix::kShift);
    return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// `from`'s Y'CbCr to `to`'s on the YC scale. The code scale carries limited-range luma over 219
// steps and chroma over 224, so luma's chroma terms shrink by 219/224 there (chroma's luma terms
// are zero either way).
constexpr YcMatrix Between(Matrix from, Matrix to, bool limited) {
    const M3 m = Product(Encode(WeightsOf(to)), Decode(WeightsOf(from)));
    const double lumaOfChroma = limited ? 219.0 / 224.0 : 1.0;
    YcMatrix fixed{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double scale = i == 0 && j > 0 ? lumaOfChroma : (i > 0 && j == 0 ? 1.0 / lumaOfChroma : 1.0);
            fixed.k[i][j] = Fixed(m.m[i][j] * scale);
        }
    return fixed;
}

constexpr YcMatrix kToHost[2][2] = {{Between(Matrix::kBt709, Matrix::kBt601, false), Between(Matrix::kBt709, Matrix::kBt601, true)},
                                    {Between(Matrix::kBt2020, Matrix::kBt601, false), Between(Matrix::kBt2020, Matrix::kBt601, true)}};
constexpr YcMatrix kToStream[2][2] = {{Between(Matrix::kBt601, Matrix::kBt709, false), Between(Matrix::kBt601, Matrix::kBt709, true)},
                                      {Between(Matrix::kBt601, Matrix::kBt2020, false), Between(Matrix::kBt601, Matrix::kBt2020, true)}};
// Grey stays grey: luma keeps weight 1 and chroma takes nothing from luma.
static_assert(kToHost[0][1].k[0][0] == 1 << YcMatrix::kShift && kToHost[0][1].k[1][0] == 0 && kToHost[0][1].k[2][0] == 0);
static_assert(kToStream[1][0].k[0][0] == 1 << YcMatrix::kShift && kToStream[1][0].k[2][0] == 0);

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

const char* MatrixName(Matrix matrix) {
    switch (matrix) {
    case Matrix::kBt709: return "BT.709";
    case Matrix::kBt2020: return "BT.2020";
    case Matrix::kBt601: break;
    }
    return "BT.601";
}

std::optional<Matrix> MatrixFromName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "bt601") return Matrix::kBt601;
    if (n == "bt709") return Matrix::kBt709;
    if (n == "bt2020") return Matrix::kBt2020;
    return std::nullopt;
}

std::optional<Matrix> MatrixFromProbe(const std::string& colorSpace) {
    if (colorSpace == "bt709") return Matrix::kBt709;
    if (colorSpace == "smpte170m" || colorSpace == "bt470bg") return Matrix::kBt601;
    // Constant-luminance BT.2020 is not a matrix on Y'CbCr; its non-constant form is the nearest.
    if (colorSpace == "bt2020nc" || colorSpace == "bt2020c") return Matrix::kBt2020;
    return std::nullopt;
}

Matrix GuessMatrix(int width, int height) { return width > 1024 || height > 576 ? Matrix::kBt709 : Matrix::kBt601; }

const YcMatrix* StreamToHost(Matrix matrix, bool limited) {
    if (matrix == Matrix::kBt601) return nullptr;
    return &kToHost[matrix == Matrix::kBt2020][limited];
}

const YcMatrix* HostToStream(Matrix matrix, bool limited) {
    if (matrix == Matrix::kBt601) return nullptr;
    return &kToStream[matrix == Matrix::kBt2020][limited];
}

}  // namespace tonalith::cli
