#include "cli/video/plane_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define TONALITH_TABLE_GATHERS 1
#include <immintrin.h>
#else
#define TONALITH_TABLE_GATHERS 0
#endif

#include "cli/plugin/plugin_host.h"
#include "cli/video/sample_kernels.h"

namespace tonalith::cli {
namespace {

constexpr int kScale = 4096;  // values of the YC scale on each component
constexpr int kChromaCentre = 2048;

#if TONALITH_TABLE_GATHERS
// With AVX2 the look-ups of deep samples are gathers: eight 32-bit loads at once from the table,
// each at a code's entry (the two bytes after it, which the padding at the table's end keeps
// inside it, are masked off), then packed back to 16 bits. Whole groups of sixteen only; the rest
// is left to the caller.
bool HasGathers() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

__attribute__((target("avx2"))) size_t GatherWords(const uint16_t* table, const uint16_t* in, uint16_t* out, size_t count) {
    const int* base = reinterpret_cast<const int*>(table);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i a = _mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(x)), 2);
        const __m256i b = _mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1)), 2);
        const __m256i words = _mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(words, 0xD8));
    }
    return i;
}

// An 8-bit table fits in four 512-bit registers: with AVX-512's byte permutes, sixty-four look-ups
// are two permutes of two registers each (the low seven bits of a code pick the byte), one for
// codes below 128 and one for the rest, and a blend by the codes' top bits. (Gathers gain 8-bit
// planes nothing over the scalar loop.)
bool HasBytePermutes() {
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t PermuteBytes(const uint8_t* table, const uint8_t* in,
                                                                           uint8_t* out, size_t count) {
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i x = _mm512_loadu_si512(in + i);
        const __m512i below = _mm512_permutex2var_epi8(t0, x, t1), above = _mm512_permutex2var_epi8(t2, x, t3);
        _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), below, above));
    }
    return i;
}
#endif

size_t Gathered(const uint8_t* table, const uint8_t* in, uint8_t* out, size_t count) {
#if TONALITH_TABLE_GATHERS
    if (HasBytePermutes()) return PermuteBytes(table, in, out, count);
#endif
    (void)table, (void)in, (void)out, (void)count;
    return 0;
}
size_t Gathered(const uint16_t* table, const uint16_t* in, uint16_t* out, size_t count) {
#if TONALITH_TABLE_GATHERS
    if (HasGathers()) return GatherWords(table, in, out, count);
#endif
    (void)table, (void)in, (void)out, (void)count;
    return 0;
}

template <typename Code>
void Apply(const Code* table, const Code* in, Code* out, size_t count) {
    // Four at a time: the loads of the next look-ups start while the last ones are stored.
    size_t i = Gathered(table, in, out, count);
    for (; i + 4 <= count; i += 4) {
        const Code a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < count; ++i) out[i] = table[in[i]];
}

// min(code, top) for every sample: a copy that leaves no code above the depth's top. Eight at a
// time as x - (x -sat top), which SSE2 has (its unsigned 16-bit minimum is SSE4.1's).
void ClampCodes(const uint16_t* in, uint16_t* out, size_t count, uint16_t top) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(static_cast<short>(top));
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi16(x, _mm_subs_epu16(x, limit)));
    }
#endif
    for (; i < count; ++i) out[i] = in[i] < top ? in[i] : top;
}

}  // namespace

bool ChainStaysInYc(const Block& block) {
    for (const int32_t model : WalkedModels(block))
        if (model == kRgb || model == kCmyk || model == kHsv) return false;
    return true;
}

std::optional<PlaneTables> ProbePlaneTables(PluginHost& host, int bitDepth) {
    try {
        std::vector<YcPixel> probe(kScale);
        for (int i = 0; i < kScale; ++i)
            probe[static_cast<size_t>(i)] = YcPixel{static_cast<int16_t>(i), static_cast<int16_t>(i - kChromaCentre),
                                                    static_cast<int16_t>(i - kChromaCentre)};
        if (!host.Process(probe.data(), kScale, 1, kScale)) return std::nullopt;
        const DepthMaps& maps = MapsForDepth(bitDepth);
        const int32_t codes = bitDepth == 8 ? 256 : 65536;
        PlaneTables tables;
        tables.bitDepth = bitDepth;
        for (int plane = 0; plane < 3; ++plane) {
            const SampleMap& in = plane == 0 ? maps.lumaIn : maps.chromaIn;
            const SampleMap& out = plane == 0 ? maps.lumaOut : maps.chromaOut;
            const int offset = plane == 0 ? 0 : kChromaCentre;
            // One entry past the last: the gathers read four bytes at each.
            if (bitDepth == 8) tables.bytes[plane].resize(static_cast<size_t>(codes));
            else tables.words[plane].resize(static_cast<size_t>(codes) + 1);
            const uint32_t top = (1u << bitDepth) - 1;
            bool identity = true;
            for (int32_t code = 0; code < codes; ++code) {
                const YcPixel& answer = probe[static_cast<size_t>(MapIn(in, static_cast<uint32_t>(code)) + offset)];
                const uint32_t back = MapOut(out, plane == 0 ? answer.y : plane == 1 ? answer.cb : answer.cr);
                identity = identity && back == std::min(static_cast<uint32_t>(code), top);
                if (bitDepth == 8) tables.bytes[plane][static_cast<size_t>(code)] = static_cast<uint8_t>(back);
                else tables.words[plane][static_cast<size_t>(code)] = static_cast<uint16_t>(back);
            }
            tables.identity[plane] = identity;
        }
        return tables;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

void ApplyPlaneTable(const PlaneTables& tables, int plane, const void* in, void* out, size_t count) {
    const size_t bytes = count * (tables.bitDepth == 8 ? 1 : 2);
    if (tables.identity[plane]) {
        if (tables.bitDepth == 8 || tables.bitDepth == 16) {
            if (in != out) std::memcpy(out, in, bytes);
        } else {
            // A 10- or 12-bit sample may hold more bits than its depth: the top code stands for them.
            ClampCodes(static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out), count,
                       static_cast<uint16_t>((1u << tables.bitDepth) - 1));
        }
        return;
    }
    if (tables.bitDepth == 8)
        Apply(tables.bytes[plane].data(), static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), count);
    else
        Apply(tables.words[plane].data(), static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out), count);
}

}  // namespace tonalith::cli
