// The video host's per-sample loops for CPUs with AVX2: sixteen samples at a time in 16-bit
// lanes, each depth's map rewritten as 16-bit steps that give the 32-bit map's result for every
// code (the tests run every code through both), and the three planes interleaved into pixels and
// back with one shuffle and two blends a register.
#include "cli/video/sample_kernels_avx2.h"

#if TONALITH_HAS_AVX2_KERNELS

#include <immintrin.h>

#include "cli/plugin/yc_interleave_avx2.h"
#include "cli/video/sample_kernels.h"

namespace tonalith::cli::avx2 {
namespace {

#define TONALITH_AVX2 __attribute__((target("avx2"), always_inline)) inline

using V = __m256i;

TONALITH_AVX2 V Set(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
// -1 in the lanes where the unsigned lane of `a` is at least k.
TONALITH_AVX2 V AtLeast(V a, int k) { return _mm256_cmpeq_epi16(_mm256_max_epu16(a, Set(k)), a); }
// (i * m + add) >> 16 for i in 0..4095, where the carry out of the low half is (low >= 65536 - add).
TONALITH_AVX2 V MulHighRounded(V i, int m, int carryFrom) {
    const V high = _mm256_mulhi_epu16(i, Set(m));
    const V low = _mm256_mullo_epi16(i, Set(m));
    return _mm256_sub_epi16(high, AtLeast(low, carryFrom));
}

// Codes of one depth to the YC scale: luma to 0..4095, chroma to -2048..2047.
template <int Depth>
TONALITH_AVX2 V LumaIn(V x) {
    if constexpr (Depth == 8) {  // (x * 4111 + 135) >> 8
        return _mm256_add_epi16(_mm256_slli_epi16(x, 4),
                                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, Set(15)), Set(135)), 8));
    } else if constexpr (Depth == 10) {  // (min(x, 1023) * 4099 + 513) >> 10
        x = _mm256_min_epu16(x, Set(1023));
        return _mm256_add_epi16(_mm256_slli_epi16(x, 2),
                                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, Set(3)), Set(513)), 10));
    } else if constexpr (Depth == 12) {
        return _mm256_min_epu16(x, Set(4095));
    } else {  // (x * 65521 + 524280) >> 20: the high half plus 7 plus its carry, over 16
        const V high = _mm256_mulhi_epu16(x, Set(65521));
        const V low = _mm256_mullo_epi16(x, Set(65521));
        return _mm256_srli_epi16(_mm256_sub_epi16(_mm256_add_epi16(high, Set(7)), AtLeast(low, 8)), 4);
    }
}

template <int Depth>
TONALITH_AVX2 V ChromaIn(V x) {
    if constexpr (Depth == 8) {  // max(x * 4111 - 1793, 0) >> 8, less 2048
        const V t = _mm256_add_epi16(_mm256_slli_epi16(x, 4),
                                     _mm256_srai_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(x, Set(15)), Set(1793)), 8));
        return _mm256_sub_epi16(_mm256_max_epi16(t, _mm256_setzero_si256()), Set(2048));
    } else if constexpr (Depth == 10) {  // max(min(x, 1023) * 4099 - 1025, 0) >> 10, less 2048
        x = _mm256_min_epu16(x, Set(1023));
        const V t = _mm256_add_epi16(_mm256_slli_epi16(x, 2),
                                     _mm256_srai_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(x, Set(3)), Set(1025)), 10));
        return _mm256_sub_epi16(_mm256_max_epi16(t, _mm256_setzero_si256()), Set(2048));
    } else if constexpr (Depth == 12) {
        return _mm256_sub_epi16(_mm256_min_epu16(x, Set(4095)), Set(2048));
    } else {  // min((x * 65521 + 1015808) >> 20, 4095), less 2048; saturation stands for the min
        const V high = _mm256_mulhi_epu16(x, Set(65521));
        const V carry = _mm256_srli_epi16(_mm256_mullo_epi16(x, Set(65521)), 15);
        const V sum = _mm256_adds_epu16(_mm256_adds_epu16(high, Set(15)), carry);
        return _mm256_sub_epi16(_mm256_srli_epi16(sum, 4), Set(2048));
    }
}

// The YC scale back to codes; any int16 may arrive and is clamped to the scale first.
TONALITH_AVX2 V ClampScale(V v) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), Set(4095)); }

template <int Depth, bool Luma>
TONALITH_AVX2 V Out(V v) {
    const V i = ClampScale(Luma ? v : _mm256_adds_epi16(v, Set(2048)));
    if constexpr (Depth == 8) {  // (i * 4081 + 32760 or 63488) >> 16
        return MulHighRounded(i, 4081, Luma ? 65536 - 32760 : 65536 - 63488);
    } else if constexpr (Depth == 10) {  // (i * 4093 + 8190 or 14336) >> 14, as (4 times it) >> 16
        return MulHighRounded(i, 4 * 4093, Luma ? 65536 - 4 * 8190 : 65536 - 4 * 14336);
    } else if constexpr (Depth == 12) {
        return i;
    } else if constexpr (Luma) {  // (i * 65551 + 2055) >> 12
        return _mm256_add_epi16(_mm256_slli_epi16(i, 4),
                                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(i, Set(15)), Set(2055)), 12));
    } else {  // max(i * 65551 - 28672, 0) >> 12: only i = 0 falls below zero
        const V t = _mm256_add_epi16(_mm256_slli_epi16(i, 4),
                                     _mm256_srai_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(i, Set(15)), Set(28672)), 12));
        return _mm256_andnot_si256(_mm256_cmpeq_epi16(i, _mm256_setzero_si256()), t);
    }
}

// Sixteen codes, as 16-bit lanes (pixels 0..7 in the low half, 8..15 in the high half).
template <typename Code>
TONALITH_AVX2 V Load(const Code* p) {
    if constexpr (std::is_same_v<Code, uint8_t>) return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
template <typename Code>
TONALITH_AVX2 void Store(Code* p, V v) {
    if constexpr (std::is_same_v<Code, uint8_t>)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    else _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}

// A change of matrix, as ApplyYcMatrix gives it: each output is its own input plus
// ((wb Cb + wr Cr + half) >> shift), the weights less the identity's (they fit 16 bits, YcMatrix),
// formed by one multiply-add on (Cb, Cr) pairs. Adding the input after the shift gives what adding
// it before does: the input times 2^shift is a whole multiple of it.
TONALITH_AVX2 V Pair16(int32_t cb, int32_t cr) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(cr)) << 16) |
                                                  static_cast<uint16_t>(cb)));
}
TONALITH_AVX2 V Shifted(V sum, V half) { return _mm256_srai_epi32(_mm256_add_epi32(sum, half), YcMatrix::kShift); }
TONALITH_AVX2 V Clamped(V v, int low, int high) { return _mm256_min_epi16(_mm256_max_epi16(v, Set(low)), Set(high)); }
// (Cb, Cr) pairs of pixels 0-3 and 8-11 (lo), and of 4-7 and 12-15 (hi): packing the two halves'
// sums puts the pixels back in order.
TONALITH_AVX2 V Rest(V lo, V hi, V w, V half) {
    return _mm256_packs_epi32(Shifted(_mm256_madd_epi16(lo, w), half), Shifted(_mm256_madd_epi16(hi, w), half));
}
struct MatrixStep {
    V wy, wcb, wcr, half;
};
TONALITH_AVX2 MatrixStep StepOf(const YcMatrix& m) {
    constexpr int32_t one = 1 << YcMatrix::kShift;
    return MatrixStep{Pair16(m.k[0][1], m.k[0][2]), Pair16(m.k[1][1] - one, m.k[1][2]), Pair16(m.k[2][1], m.k[2][2] - one),
                      _mm256_set1_epi32(1 << (YcMatrix::kShift - 1))};
}
// Sixteen pixels' fields through the change, in place; with no matrix (Changed false) as they are.
template <bool Changed>
TONALITH_AVX2 void Change(const MatrixStep& m, V& y, V& cb, V& cr) {
    if constexpr (Changed) {
        y = Clamped(y, 0, 4095);
        cb = Clamped(cb, -2048, 2047);
        cr = Clamped(cr, -2048, 2047);
        const V lo = _mm256_unpacklo_epi16(cb, cr), hi = _mm256_unpackhi_epi16(cb, cr);
        y = Clamped(_mm256_add_epi16(y, Rest(lo, hi, m.wy, m.half)), 0, 4095);
        const V cbOut = Clamped(_mm256_add_epi16(cb, Rest(lo, hi, m.wcb, m.half)), -2048, 2047);
        cr = Clamped(_mm256_add_epi16(cr, Rest(lo, hi, m.wcr, m.half)), -2048, 2047);
        cb = cbOut;
    }
}

template <int Depth, bool Changed>
__attribute__((target("avx2"))) size_t ToPixels(const void* yp, const void* cbp, const void* crp, YcPixel* out,
                                                size_t n, const MatrixStep& m) {
    using Code = CodeOf<Depth>;
    const auto *y = static_cast<const Code*>(yp), *cb = static_cast<const Code*>(cbp), *cr = static_cast<const Code*>(crp);
    const Shuffles s = MakeShuffles();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        V fy = LumaIn<Depth>(Load(y + i)), fb = ChromaIn<Depth>(Load(cb + i)), fr = ChromaIn<Depth>(Load(cr + i));
        Change<Changed>(m, fy, fb, fr);
        Interleave(s, fy, fb, fr, out + i);
    }
    return i;
}

template <int Depth, bool Changed>
__attribute__((target("avx2"))) size_t ToPlanes(const YcPixel* in, void* yp, void* cbp, void* crp, size_t n,
                                                const MatrixStep& m) {
    using Code = CodeOf<Depth>;
    auto *y = static_cast<Code*>(yp), *cb = static_cast<Code*>(cbp), *cr = static_cast<Code*>(crp);
    const Shuffles s = MakeShuffles();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Fields f = Deinterleave(s, in + i);
        Change<Changed>(m, f.y, f.b, f.r);
        Store(y + i, Out<Depth, true>(f.y));
        Store(cb + i, Out<Depth, false>(f.b));
        Store(cr + i, Out<Depth, false>(f.r));
    }
    return i;
}

template <int Depth, bool Changed>
__attribute__((target("avx2"))) size_t FromField(const YcPixel* in, int field, void* planep, size_t n,
                                                 const MatrixStep& m) {
    auto* plane = static_cast<CodeOf<Depth>*>(planep);
    const Shuffles s = MakeShuffles();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Fields f = Deinterleave(s, in + i);
        Change<Changed>(m, f.y, f.b, f.r);
        Store(plane + i, field == 0 ? Out<Depth, true>(f.y) : Out<Depth, false>(field == 1 ? f.b : f.r));
    }
    return i;
}

template <int Depth, bool Changed>
__attribute__((target("avx2"))) size_t LumaCodes(const void* yp, const int16_t* cb, const int16_t* cr, YcPixel* out,
                                                 size_t n, const MatrixStep& m) {
    const auto* y = static_cast<const CodeOf<Depth>*>(yp);
    const Shuffles s = MakeShuffles();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        V fy = LumaIn<Depth>(Load(y + i)), fb = Load(cb + i), fr = Load(cr + i);
        Change<Changed>(m, fy, fb, fr);
        Interleave(s, fy, fb, fr, out + i);
    }
    return i;
}

template <int Depth, bool Changed>
__attribute__((target("avx2"))) size_t ChromaCodes(const int16_t* y, const void* cbp, const void* crp, YcPixel* out,
                                                   size_t n, const MatrixStep& m) {
    const auto *cb = static_cast<const CodeOf<Depth>*>(cbp), *cr = static_cast<const CodeOf<Depth>*>(crp);
    const Shuffles s = MakeShuffles();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        V fy = Load(y + i), fb = ChromaIn<Depth>(Load(cb + i)), fr = ChromaIn<Depth>(Load(cr + i));
        Change<Changed>(m, fy, fb, fr);
        Interleave(s, fy, fb, fr, out + i);
    }
    return i;
}

template <int Depth>
__attribute__((target("avx2"))) size_t LumaOut(const int16_t* luma, void* planep, size_t n) {
    auto* plane = static_cast<CodeOf<Depth>*>(planep);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) Store(plane + i, Out<Depth, true>(Load(luma + i)));
    return i;
}

template <int Depth, bool Luma>
TONALITH_AVX2 V In(V codes) {
    if constexpr (Luma) return LumaIn<Depth>(codes);
    else return ChromaIn<Depth>(codes);
}

// Mapped codes times weights summing to at most 8 stay inside int16 (8 x 4095), so the rows are
// mapped, weighted and summed in 16-bit lanes and widened once, at the store.
template <int Depth, bool Luma, int Rows>
__attribute__((target("avx2"))) size_t Weigh(const void* const* rows, const int* w, int32_t* out, size_t n) {
    using Code = CodeOf<Depth>;
    const auto *r0 = static_cast<const Code*>(rows[0]), *r1 = static_cast<const Code*>(rows[1]),
               *r2 = static_cast<const Code*>(rows[2]);
    const V w0 = Set(w[0]), w1 = Set(Rows > 1 ? w[1] : 0), w2 = Set(Rows > 2 ? w[2] : 0);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        V sum = _mm256_mullo_epi16(In<Depth, Luma>(Load(r0 + i)), w0);
        if constexpr (Rows > 1) sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(In<Depth, Luma>(Load(r1 + i)), w1));
        if constexpr (Rows > 2) sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(In<Depth, Luma>(Load(r2 + i)), w2));
        _mm256_storeu_si256(reinterpret_cast<V*>(out + i), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sum)));
        _mm256_storeu_si256(reinterpret_cast<V*>(out + i + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sum, 1)));
    }
    return i;
}

// Each kernel's copy for its depth and for whether a matrix is changed, chosen once per call.
template <typename Kernel>
__attribute__((target("avx2"))) size_t WithMatrix(int bitDepth, const YcMatrix* matrix, Kernel&& kernel) {
    const MatrixStep step = matrix ? StepOf(*matrix) : MatrixStep{};
    return ByDepth(bitDepth, [&]<int D>(DepthConstant<D>) {
        return matrix ? kernel(DepthConstant<D>{}, std::true_type{}, step) : kernel(DepthConstant<D>{}, std::false_type{}, step);
    });
}

}  // namespace

bool Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

size_t PlanesToPixels(const void* y, const void* cb, const void* cr, YcPixel* out, size_t n, int bitDepth,
                      const YcMatrix* matrix) {
    return WithMatrix(bitDepth, matrix, [&]<int D, bool C>(DepthConstant<D>, std::bool_constant<C>, const MatrixStep& m) {
        return ToPixels<D, C>(y, cb, cr, out, n, m);
    });
}
size_t PixelsToPlanes(const YcPixel* in, void* y, void* cb, void* cr, size_t n, int bitDepth, const YcMatrix* matrix) {
    return WithMatrix(bitDepth, matrix, [&]<int D, bool C>(DepthConstant<D>, std::bool_constant<C>, const MatrixStep& m) {
        return ToPlanes<D, C>(in, y, cb, cr, n, m);
    });
}
size_t FieldToPlane(const YcPixel* in, int field, void* plane, size_t n, int bitDepth, const YcMatrix* matrix) {
    return WithMatrix(bitDepth, matrix, [&]<int D, bool C>(DepthConstant<D>, std::bool_constant<C>, const MatrixStep& m) {
        return FromField<D, C>(in, field, plane, n, m);
    });
}
size_t LumaCodesToPixels(const void* y, const int16_t* cb, const int16_t* cr, YcPixel* out, size_t n, int bitDepth,
                         const YcMatrix* matrix) {
    return WithMatrix(bitDepth, matrix, [&]<int D, bool C>(DepthConstant<D>, std::bool_constant<C>, const MatrixStep& m) {
        return LumaCodes<D, C>(y, cb, cr, out, n, m);
    });
}
size_t ChromaCodesToPixels(const int16_t* y, const void* cb, const void* cr, YcPixel* out, size_t n, int bitDepth,
                           const YcMatrix* matrix) {
    return WithMatrix(bitDepth, matrix, [&]<int D, bool C>(DepthConstant<D>, std::bool_constant<C>, const MatrixStep& m) {
        return ChromaCodes<D, C>(y, cb, cr, out, n, m);
    });
}

size_t LumaToPlane(const int16_t* luma, void* plane, size_t n, int bitDepth) {
    return ByDepth(bitDepth, [&]<int D>(DepthConstant<D>) { return LumaOut<D>(luma, plane, n); });
}
size_t WeighRows(const void* const* rows, const int* weights, int count, bool luma, int32_t* out, size_t n,
                 int bitDepth) {
    int total = 0;
    for (int k = 0; k < count; ++k) total += weights[k] < 0 ? 9 : weights[k];
    if (count < 1 || count > 3 || total > 8) return 0;
    return ByDepth(bitDepth, [&]<int D>(DepthConstant<D>) -> size_t {
        if (luma) {
            if (count == 3) return Weigh<D, true, 3>(rows, weights, out, n);
            if (count == 2) return Weigh<D, true, 2>(rows, weights, out, n);
            return Weigh<D, true, 1>(rows, weights, out, n);
        }
        if (count == 3) return Weigh<D, false, 3>(rows, weights, out, n);
        if (count == 2) return Weigh<D, false, 2>(rows, weights, out, n);
        return Weigh<D, false, 1>(rows, weights, out, n);
    });
}

}  // namespace tonalith::cli::avx2

#else

namespace tonalith::cli::avx2 {

bool Available() { return false; }
size_t PlanesToPixels(const void*, const void*, const void*, YcPixel*, size_t, int, const YcMatrix*) { return 0; }
size_t PixelsToPlanes(const YcPixel*, void*, void*, void*, size_t, int, const YcMatrix*) { return 0; }
size_t FieldToPlane(const YcPixel*, int, void*, size_t, int, const YcMatrix*) { return 0; }
size_t LumaCodesToPixels(const void*, const int16_t*, const int16_t*, YcPixel*, size_t, int, const YcMatrix*) { return 0; }
size_t ChromaCodesToPixels(const int16_t*, const void*, const void*, YcPixel*, size_t, int, const YcMatrix*) { return 0; }
size_t WeighRows(const void* const*, const int*, int, bool, int32_t*, size_t, int) { return 0; }
size_t LumaToPlane(const int16_t*, void*, size_t, int) { return 0; }

}  // namespace tonalith::cli::avx2

#endif
