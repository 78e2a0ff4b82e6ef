#include "cli/video/video_encoding.h"

#include "cli/lower_case.h"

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
// Grey stays grey: luma keeps weight 1 and chroma takes nothing from luma; and every weight is
// within 1/4 of the identity's, which the AVX2 loop's 16-bit weights rely on.
constexpr bool NearIdentity(const YcMatrix& m) {
    constexpr int32_t one = 1 << YcMatrix::kShift;
    if (m.k[0][0] != one || m.k[1][0] != 0 || m.k[2][0] != 0) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 1; c < 3; ++c) {
            const int32_t rest = m.k[r][c] - (r == c ? one : 0);
            if (rest <= -one / 4 || rest >= one / 4) return false;  // so that it fits 16 bits
        }
    return true;
}
static_assert(NearIdentity(kToHost[0][0]) && NearIdentity(kToHost[0][1]) && NearIdentity(kToHost[1][0]) &&
              NearIdentity(kToHost[1][1]));
static_assert(NearIdentity(kToStream[0][0]) && NearIdentity(kToStream[0][1]) && NearIdentity(kToStream[1][0]) &&
              NearIdentity(kToStream[1][1]));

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
    const std::string n = LowerCase(name);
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
