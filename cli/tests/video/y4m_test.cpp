#include "cli/video/y4m.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <optional>
#include <random>

#include "cli/pictures/picture_correction.h"
#include "cli/plugin/host_conversions.h"
#include "cli/video/sample_kernels.h"

namespace tonalith::cli {
namespace {

namespace fs = std::filesystem;

struct Stream {
    std::string header;
    std::vector<std::vector<uint16_t>> frames;  // planes Y, Cb, Cr
    int depth;
};

std::string Serialise(const Stream& s, const std::string& frameLine = "FRAME") {
    std::string out = s.header + "\n";
    for (const auto& planes : s.frames) {
        out += frameLine + "\n";
        for (uint16_t v : planes) {
            out.push_back(static_cast<char>(v & 0xFF));
            if (s.depth > 8) out.push_back(static_cast<char>(v >> 8));
        }
    }
    return out;
}

// A stream whose frames run through every code of the depth (footroom and headroom included).
Stream MakeStream(int depth, bool full, int width, int height, int frames) {
    Stream s;
    s.depth = depth;
    const char* tag = depth == 8 ? "444" : depth == 10 ? "444p10" : depth == 12 ? "444p12" : "444p16";
    s.header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C" + tag +
               (full ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED");
    std::mt19937 random(static_cast<uint32_t>(depth));
    const size_t area = static_cast<size_t>(width) * height;
    int64_t next = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint16_t> planes(area * 3);
        for (size_t i = 0; i < area; ++i, ++next) {
            const int codes = 1 << depth;
            planes[i] = static_cast<uint16_t>(next % codes);
            planes[area + i] = static_cast<uint16_t>((next * 7 + 3) % codes);
            planes[2 * area + i] = static_cast<uint16_t>(random() % codes);
        }
        s.frames.push_back(planes);
    }
    return s;
}

class Y4mTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tonalith-y4m-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs bytes through the plug-in with the chain; returns the output bytes.
    std::string Run(const std::string& bytes, const Chain& chain, int64_t* frames = nullptr, Y4mResult* result = nullptr,
                    int threads = 1, int stripRows = 0) {
        const fs::path in = dir / "in.y4m", out = dir / "out.y4m";
        std::ofstream(in, std::ios::binary) << bytes;
        PluginHost host(TONALITH_PLUGIN_PATH);
        host.SetChain(ToBlock(chain));
        std::FILE* file = std::fopen(in.c_str(), "rb");
        struct Closer {
            std::FILE* f;
            ~Closer() { std::fclose(f); }
        } closer{file};
        OutputFile output(out.string());
        VideoOptions options;
        options.threads = threads;
        options.stripRows = stripRows;
        options.matrix = matrix;
        const Y4mResult done = ProcessY4m(file, "in.y4m", output, host, options);
        output.Commit();
        if (frames) *frames = done.frames;
        if (result) *result = done;
        std::ifstream back(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    }

    // The error a stream is refused with, or how it was cut short.
    std::string ErrorOf(const std::string& bytes) {
        Y4mResult result;
        try {
            Run(bytes, ZeroYcbcr(), nullptr, &result);
        } catch (const Failure& e) {
            return e.what();
        }
        return result.cutShort.empty() ? "(no error)" : result.cutShort;
    }

    static Chain ZeroYcbcr() {
        Chain chain;
        chain.stages.resize(1);
        chain.stages[0].model = kYcbcr;
        return chain;
    }

    fs::path dir;
    std::optional<Matrix> matrix;  // the stream's, for Run; none guesses by frame size
};

TEST_F(Y4mTest, ZeroYcbcrChainPassesEightTenAndTwelveBitsExactly) {
    for (int depth : {8, 10, 12})
        for (bool full : {false, true}) {
            const Stream stream = MakeStream(depth, full, 64, 48, 3);
            const std::string bytes = Serialise(stream);
            int64_t frames = 0;
            EXPECT_EQ(Run(bytes, ZeroYcbcr(), &frames), bytes) << depth << (full ? " full" : " limited");
            EXPECT_EQ(frames, 3);
        }
}

TEST_F(Y4mTest, SixteenBitPassesWithinTheTwelveBitBound) {
    for (bool full : {false, true}) {
        const Stream stream = MakeStream(16, full, 64, 48, 2);
        const std::string bytes = Serialise(stream);
        const std::string out = Run(bytes, ZeroYcbcr());
        ASSERT_EQ(out.size(), bytes.size());
        const size_t start = stream.header.size() + 1;
        int worst = 0;
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            if (bytes.compare(i, 5, "FRAME") == 0) i += 6;
            const int a = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
            const int b = static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8;
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, kVideo16RoundTripBound);
        EXPECT_GT(worst, 0);
    }
}

TEST_F(Y4mTest, ARealChainChangesTheFrames) {
    Chain chain;
    chain.stages.resize(1);
    chain.stages[0].tracks[0] = 60;  // R(off)
    const std::string bytes = Serialise(MakeStream(8, false, 32, 16, 2));
    const std::string out = Run(bytes, chain);
    EXPECT_EQ(out.size(), bytes.size());
    EXPECT_NE(out, bytes);
}

TEST_F(Y4mTest, BadStreamsAreRefusedWithTheirProblem) {
    const std::string good = Serialise(MakeStream(8, false, 8, 4, 2));
    struct Case {
        std::string bytes, expected;
    };
    const Case cases[] = {
        {"", "in.y4m: the stream is empty"},
        {"P6\n8 4\n255\n", "in.y4m: not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H4 C444\n", "bad YUV4MPEG2 header: the width (W) or height (H) is missing"},
        {"YUV4MPEG2 Wx H4 C444\n", "Wx is not a usable width"},
        {"YUV4MPEG2 W8 H4 C411\n", "chroma layout C411 is not supported"},
        {"YUV4MPEG2 W8 H4 C444alpha\n", "use -pix_fmt yuv420p "},
        {"YUV4MPEG2 W8 H4 C422p10x\n", "use -pix_fmt yuv420p10le"},
        {"YUV4MPEG2 W8 H4 Cmono\n", "use -pix_fmt yuv420p "},
        {good.substr(0, good.size() - 10), "in.y4m: frame 2 is cut short: expected 96 bytes, got 86"},
        {good.substr(0, good.find("FRAME") + 3), "in.y4m: frame 1 is cut short (in its FRAME header)"},
        {good + "FRAMEX\n", "in.y4m: frame 3: expected a FRAME header"},
        // Lines are bounded: past the bound a line is refused as too long, not taken as cut short.
        {"YUV4MPEG2 W8 H4 C444 X" + std::string(kMaxY4mLineBytes, 'a') + "\n" + good.substr(good.find("FRAME")),
         "in.y4m: bad YUV4MPEG2 header: the header line is longer than 65536 bytes"},
        {good + "FRAME X" + std::string(kMaxY4mLineBytes, 'a') + "\n",
         "in.y4m: frame 3: its FRAME line is longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.bytes);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.expected << "\n  gave: " << error;
    }
}

// FRAME lines may carry parameters, of any length up to the bound on the header's line: they are
// read, and written out with their frame as they came.
TEST_F(Y4mTest, FrameLinesWithLongParametersAreRead) {
    const Stream stream = MakeStream(8, false, 8, 4, 3);
    for (const size_t length : {size_t{100}, size_t{5000}, kMaxY4mLineBytes - 10}) {
        SCOPED_TRACE(length);
        std::string line = "FRAME Ip XNOTE=";
        line += std::string(length - line.size(), 'p');
        ASSERT_EQ(line.size(), length);
        const std::string bytes = Serialise(stream, line);
        int64_t frames = 0;
        Y4mResult result;
        const std::string out = Run(bytes, ZeroYcbcr(), &frames, &result);
        // Compared whole, reported short: the lines run to tens of kilobytes.
        EXPECT_TRUE(out == bytes) << "the output differs (" << out.size() << " bytes of " << bytes.size() << ")";
        EXPECT_EQ(frames, 3);
        EXPECT_EQ(result.cutShort, "");
    }
}

// A 10- or 12-bit sample is stored in 16 bits; codes above the depth's range count as its top
// code (they once wrapped: 1024 became 0, 1100 became 76).
TEST_F(Y4mTest, CodesAboveTheRangeClampToTheTopCode) {
    struct Case {
        int depth;
        uint16_t code, expected;
    };
    const Case cases[] = {
        {10, 1023, 1023}, {10, 1024, 1023}, {10, 1100, 1023}, {10, 65535, 1023}, {10, 0, 0},
        {12, 4095, 4095}, {12, 4096, 4095}, {12, 5000, 4095}, {12, 65535, 4095},
    };
    for (const Case& c : cases)
        for (bool full : {false, true}) {
            Stream stream = MakeStream(c.depth, full, 4, 2, 1);
            std::fill(stream.frames[0].begin(), stream.frames[0].end(), c.code);
            Stream expected = stream;
            std::fill(expected.frames[0].begin(), expected.frames[0].end(), c.expected);
            EXPECT_EQ(Run(Serialise(stream), ZeroYcbcr()), Serialise(expected))
                << c.depth << "-bit code " << c.code << (full ? " full" : " limited");
        }
}

// A stream that ends inside a frame keeps every complete frame before it, written as corrected.
TEST_F(Y4mTest, ACutShortLastFrameKeepsTheCompleteFrames) {
    const Stream stream = MakeStream(10, false, 8, 4, 3);
    const std::string whole = Serialise(stream);
    const size_t frameBytes = 6 + 8 * 4 * 3 * 2;
    const size_t twoFrames = stream.header.size() + 1 + 2 * frameBytes;
    struct Case {
        size_t keep;
        int64_t frames;
        std::string reported;
    };
    const Case cases[] = {
        {twoFrames + 3, 2, "in.y4m: frame 3 is cut short (in its FRAME header)"},
        {twoFrames + 6, 2, "in.y4m: frame 3 is cut short: expected 192 bytes, got 0"},
        {twoFrames + frameBytes - 1, 2, "in.y4m: frame 3 is cut short: expected 192 bytes, got 191"},
        {stream.header.size() + 1 + 10, 0, "in.y4m: frame 1 is cut short: expected 192 bytes, got 4"},
    };
    for (const Case& c : cases) {
        Y4mResult result;
        const std::string out = Run(whole.substr(0, c.keep), ZeroYcbcr(), nullptr, &result);
        EXPECT_EQ(result.frames, c.frames) << c.reported;
        EXPECT_EQ(result.cutShort, c.reported);
        EXPECT_EQ(out, whole.substr(0, stream.header.size() + 1 + c.frames * frameBytes)) << c.reported;
    }
}

// Frames over the pixel budget are refused from the header.
TEST_F(Y4mTest, FramesOverThePixelBudgetAreRefusedFromTheHeader) {
    const std::string header = "YUV4MPEG2 W640 H480 C444\n";
    std::FILE* in = fmemopen(const_cast<char*>(header.data()), header.size(), "rb");
    try {
        ReadY4mHeader(in, "in.y4m", 640 * 480 - 1);
        ADD_FAILURE() << "not refused";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "in.y4m: frames of 640x480 pixels is over the budget of 307199 (--max-pixels)");
    }
    std::rewind(in);
    EXPECT_EQ(ReadY4mHeader(in, "in.y4m", 640 * 480).width, 640);
    std::fclose(in);
}

// Every code of every depth, in and out, against the rounding tables; codes beyond the depth clamp.
TEST(SampleMapTest, EveryCodeMatchesTheLevelTables) {
    for (int depth : {8, 10, 12, 16}) {
        const VideoLevels levels(depth);
        const DepthMaps& maps = MapsForDepth(depth);
        const uint32_t maxCode = (1u << depth) - 1;
        for (uint32_t code = 0; code <= 65535; ++code) {
            const uint16_t clamped = static_cast<uint16_t>(std::min(code, maxCode));
            ASSERT_EQ(MapIn(maps.lumaIn, code), levels.LumaToYc(clamped)) << depth << " luma code " << code;
            ASSERT_EQ(MapIn(maps.chromaIn, code), levels.ChromaToYc(clamped)) << depth << " chroma code " << code;
        }
        for (int v = -32768; v <= 32767; ++v) {
            ASSERT_EQ(MapOut(maps.lumaOut, v), levels.YcToLuma(v)) << depth << " Y " << v;
            ASSERT_EQ(MapOut(maps.chromaOut, v), levels.YcToChroma(v)) << depth << " C " << v;
        }
    }
}

// A stream's samples as stored: bytes at 8 bits, uint16 above; and the codes they hold.
struct StoredSamples {
    bool bytes;
    std::vector<uint8_t> Store(const std::vector<uint16_t>& codes) const {
        std::vector<uint8_t> raw(codes.size() * 2);
        for (size_t i = 0; i < codes.size(); ++i) {
            if (bytes) raw[i] = static_cast<uint8_t>(codes[i]);
            else std::memcpy(&raw[2 * i], &codes[i], 2);
        }
        return raw;
    }
    uint32_t Code(const std::vector<uint16_t>& codes, size_t i) const { return bytes ? (codes[i] & 0xFF) : codes[i]; }
    uint32_t Read(const std::vector<uint8_t>& raw, size_t i) const {
        if (bytes) return raw[i];
        uint16_t v;
        std::memcpy(&v, &raw[2 * i], 2);
        return v;
    }
};

// Every loop that maps samples agrees with the per-sample maps, at every depth, on every code a
// stream can hold (out-of-range ones included) and on every int16 the plug-in can hand back, at
// lengths that leave a tail after the vector groups.
TEST(SampleMapTest, PlaneLoopsAgreeWithTheMaps) {
    std::mt19937 random(7);
    const size_t n = 65536 + 13;
    std::vector<uint16_t> codes(n), codes2(n);
    for (size_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(i * 40503u);  // every 16-bit code once
    for (auto& c : codes2) c = static_cast<uint16_t>(random());
    std::vector<int16_t> fieldA(n), fieldB(n);
    for (size_t i = 0; i < n; ++i) fieldA[i] = static_cast<int16_t>(i * 40503u + 7);  // every int16 once
    for (auto& v : fieldB) v = static_cast<int16_t>(random());
    std::vector<YcPixel> given(n);
    for (size_t i = 0; i < n; ++i) given[i] = YcPixel{fieldA[i], fieldB[i], static_cast<int16_t>(~fieldA[i])};
    for (int depth : {8, 10, 12, 16}) {
        const DepthMaps& maps = MapsForDepth(depth);
        const StoredSamples stored{depth == 8};
        const std::vector<uint8_t> y = stored.Store(codes), c = stored.Store(codes2);
        for (size_t length : {n, size_t{37}}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", length " + std::to_string(length));
            std::vector<YcPixel> pixels(length);
            PlanesToPixels(y.data(), c.data(), y.data(), pixels.data(), length, depth);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(pixels[i].y, MapIn(maps.lumaIn, stored.Code(codes, i))) << i;
                ASSERT_EQ(pixels[i].cb, MapIn(maps.chromaIn, stored.Code(codes2, i))) << i;
                ASSERT_EQ(pixels[i].cr, MapIn(maps.chromaIn, stored.Code(codes, i))) << i;
            }
            LumaCodesToPixels(y.data(), fieldA.data(), fieldB.data(), pixels.data(), length, depth);
            for (size_t i = 0; i < length; ++i)
                ASSERT_TRUE(pixels[i].y == MapIn(maps.lumaIn, stored.Code(codes, i)) && pixels[i].cb == fieldA[i] &&
                            pixels[i].cr == fieldB[i]) << i;
            ChromaCodesToPixels(fieldA.data(), c.data(), y.data(), pixels.data(), length, depth);
            for (size_t i = 0; i < length; ++i)
                ASSERT_TRUE(pixels[i].y == fieldA[i] && pixels[i].cb == MapIn(maps.chromaIn, stored.Code(codes2, i)) &&
                            pixels[i].cr == MapIn(maps.chromaIn, stored.Code(codes, i))) << i;
            std::vector<uint8_t> py(2 * length), pcb(2 * length), pcr(2 * length);
            PixelsToPlanes(given.data(), py.data(), pcb.data(), pcr.data(), length, depth);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_EQ(stored.Read(py, i), MapOut(maps.lumaOut, given[i].y)) << i;
                ASSERT_EQ(stored.Read(pcb, i), MapOut(maps.chromaOut, given[i].cb)) << i;
                ASSERT_EQ(stored.Read(pcr, i), MapOut(maps.chromaOut, given[i].cr)) << i;
            }
            for (int field = 0; field < 3; ++field) {
                std::vector<uint8_t> plane(2 * length);
                FieldToPlane(given.data(), field, plane.data(), length, depth);
                const SampleMap& map = field == 0 ? maps.lumaOut : maps.chromaOut;
                for (size_t i = 0; i < length; ++i) {
                    const int16_t v = field == 0 ? given[i].y : field == 1 ? given[i].cb : given[i].cr;
                    ASSERT_EQ(stored.Read(plane, i), MapOut(map, v)) << "field " << field << " at " << i;
                }
            }
            // Rows of weight 0 are never read: null ones stand in for them here.
            struct Weights {
                int y0, c, y2;
            };
            std::vector<int32_t> sums(length);
            for (const Samples samples : {Samples::kLuma, Samples::kChroma})
                for (const Weights w : {Weights{1, 2, 1}, Weights{3, 1, 0}, Weights{0, 2, 2}, Weights{4, 0, 0}, Weights{1, 0, 3}}) {
                    WeighRows(w.y0 ? y.data() : nullptr, w.y0, w.c ? c.data() : nullptr, w.c, w.y2 ? y.data() : nullptr,
                              w.y2, samples, sums.data(), length, depth);
                    const SampleMap& map = samples == Samples::kLuma ? maps.lumaIn : maps.chromaIn;
                    for (size_t i = 0; i < length; ++i)
                        ASSERT_EQ(sums[i], (w.y0 + w.y2) * MapIn(map, stored.Code(codes, i)) + w.c * MapIn(map, stored.Code(codes2, i)))
                            << i << ", weights " << w.y0 << " " << w.c << " " << w.y2;
                }
        }
    }
}

// The one-pixel change of matrix is the exact linear map rounded, but for sums within its
// coefficients' error of a rounding tie, for every matrix, range and direction, over a dense sweep
// of the scale and over int16 values off it (clamped first). (The loops are held to it below.)
TEST(YcMatrixTest, TheOnePixelMapIsTheExactMapRounded) {
    std::mt19937 random(11);
    std::vector<YcPixel> sweep;
    for (int cb = -2048; cb < 2048; cb += 3)
        for (int cr = -2048; cr < 2048; cr += 5)
            sweep.push_back(YcPixel{static_cast<int16_t>(random() % 4096), static_cast<int16_t>(cb), static_cast<int16_t>(cr)});
    for (int i = 0; i < 65536; ++i)  // every int16 in each field once, the scale's edges among them
        sweep.push_back(YcPixel{static_cast<int16_t>(i * 40503u), static_cast<int16_t>(i * 40503u + 7),
                                static_cast<int16_t>(~(i * 40503u))});
    // Luma weights, for the exact map: R'G'B' from one matrix's Y'CbCr, to the other's.
    struct Weights {
        double kr, kb;
    };
    const auto weights = [](Matrix m) {
        return m == Matrix::kBt709 ? Weights{0.2126, 0.0722} : m == Matrix::kBt2020 ? Weights{0.2627, 0.0593} : Weights{0.299, 0.114};
    };
    const auto exact = [&](Matrix from, Matrix to, bool limited, const YcPixel& p, double out[3]) {
        const double lumaSwing = limited ? 219.0 : 255.0, chromaSwing = limited ? 224.0 : 255.0;
        const double y = std::clamp<int>(p.y, 0, 4095) / 4095.0 * 255.0 / lumaSwing;  // offset-free: luma weight 1
        const double cb = std::clamp<int>(p.cb, -2048, 2047) / 4095.0 * 255.0 / chromaSwing;
        const double cr = std::clamp<int>(p.cr, -2048, 2047) / 4095.0 * 255.0 / chromaSwing;
        const Weights f = weights(from), t = weights(to);
        const double r = y + 2 * (1 - f.kr) * cr, b = y + 2 * (1 - f.kb) * cb;
        const double g = (y - f.kr * r - f.kb * b) / (1 - f.kr - f.kb);
        const double y2 = t.kr * r + (1 - t.kr - t.kb) * g + t.kb * b;
        out[0] = y2 * lumaSwing * 4095.0 / 255.0;
        out[1] = (b - y2) / (2 * (1 - t.kb)) * chromaSwing * 4095.0 / 255.0;
        out[2] = (r - y2) / (2 * (1 - t.kr)) * chromaSwing * 4095.0 / 255.0;
    };
    for (Matrix m : {Matrix::kBt709, Matrix::kBt2020})
        for (bool limited : {false, true})
            for (bool toHost : {true, false}) {
                SCOPED_TRACE(std::string(MatrixName(m)) + (limited ? " limited" : " full") + (toHost ? " in" : " out"));
                const YcMatrix* matrix = toHost ? StreamToHost(m, limited) : HostToStream(m, limited);
                ASSERT_NE(matrix, nullptr);
                int ties = 0;
                for (const YcPixel& p : sweep) {
                    double e[3];
                    exact(toHost ? m : Matrix::kBt601, toHost ? Matrix::kBt601 : m, limited, p, e);
                    const YcPixel got = ApplyYcMatrix(*matrix, p);
                    const int16_t field[3] = {got.y, got.cb, got.cr};
                    const double low[3] = {0, -2048, -2048}, high[3] = {4095, 2047, 2047};
                    for (int c = 0; c < 3; ++c) {
                        const double want = std::clamp(std::floor(e[c] + 0.5), low[c], high[c]);
                        if (field[c] == want) continue;
                        const double fraction = e[c] - std::floor(e[c]);
                        ASSERT_LT(std::abs(fraction - 0.5), 0.02) << "field " << c << " of " << p.y << " " << p.cb << " " << p.cr
                                                                  << ": " << field[c] << ", exactly " << e[c];
                        ++ties;
                    }
                }
                EXPECT_LT(ties, static_cast<int>(sweep.size() / 100));
            }
    EXPECT_EQ(StreamToHost(Matrix::kBt601, true), nullptr);
    EXPECT_EQ(HostToStream(Matrix::kBt601, false), nullptr);
}

// R'G'B' in 0..1 to a matrix's Y'CbCr codes of a depth and range, rounded.
struct Encoder {
    double kr, kb;
    int depth;
    bool full;
    void operator()(double r, double g, double b, uint16_t out[3]) const {
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
        const double unit = full ? (1 << depth) - 1 : (1 << (depth - 8));
        const double lumaSwing = full ? unit : 219 * unit, chromaSwing = full ? unit : 224 * unit;
        const double black = full ? 0 : 16 * unit, centre = 1 << (depth - 1);
        out[0] = static_cast<uint16_t>(std::lround(black + y * lumaSwing));
        out[1] = static_cast<uint16_t>(std::lround(centre + cb * chromaSwing));
        out[2] = static_cast<uint16_t>(std::lround(centre + cr * chromaSwing));
    }
};
constexpr Encoder kBt709Codes{0.2126, 0.0722, 8, false};

// A 4:4:4 stream of frames of colours inside the R'G'B' cube, encoded by `encode`; and the same
// colours as an 8-bit RGB picture when they are 8-bit colours.
Stream ColourStream(const Encoder& encode, int width, int height, uint32_t seed, Image* picture = nullptr) {
    Stream s;
    s.depth = encode.depth;
    const char* tag = s.depth == 8 ? "444" : s.depth == 10 ? "444p10" : "444p12";
    s.header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C" + tag +
               (encode.full ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED");
    const size_t area = static_cast<size_t>(width) * height;
    std::vector<uint16_t> planes(area * 3);
    if (picture) *picture = Rgb8Image(width, height);
    std::mt19937 random(seed);
    for (size_t i = 0; i < area; ++i) {
        // Every eighth pixel a corner or edge of the cube, the rest anywhere inside it.
        int rgb[3];
        for (int& c : rgb) c = i % 8 == 0 ? (random() % 2) * 255 : static_cast<int>(random() % 256);
        if (picture)
            for (int c = 0; c < 3; ++c) picture->samples[3 * i + c] = static_cast<uint16_t>(rgb[c]);
        uint16_t codes[3];
        encode(rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, codes);
        for (int c = 0; c < 3; ++c) planes[c * area + i] = codes[c];
    }
    s.frames.push_back(planes);
    return s;
}

// How far apart two streams of the same layout are, code for code.
int WorstDifference(const std::string& a, const std::string& b, int depth) {
    int worst = 0;
    const size_t start = a.find("FRAME\n") + 6;
    for (size_t i = start; i < a.size(); i += depth > 8 ? 2 : 1) {
        const int x = depth > 8 ? (static_cast<uint8_t>(a[i]) | static_cast<uint8_t>(a[i + 1]) << 8) : static_cast<uint8_t>(a[i]);
        const int y = depth > 8 ? (static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8) : static_cast<uint8_t>(b[i]);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

// An all-zero chain on a BT.709 or BT.2020 stream of real colours (inside the R'G'B' cube): the
// change to the host's matrix and back gives every 8- and 10-bit limited-range code back as it
// was. At 12 bits, where the host's scale is the stream's own, the rounding on it moves a code by
// 1 at most; so it does in full range for pure red and blue, whose BT.601 chroma (+1/2, 2047.5 on
// the scale) lies half a step above the scale's top.
TEST_F(Y4mTest, ZeroChainPassesOtherMatricesThroughTheHostsMatrix) {
    struct Case {
        Matrix matrix;
        double kr, kb;
    };
    for (const Case c : {Case{Matrix::kBt709, 0.2126, 0.0722}, Case{Matrix::kBt2020, 0.2627, 0.0593}})
        for (int depth : {8, 10, 12})
            for (bool full : {false, true}) {
                SCOPED_TRACE(std::string(MatrixName(c.matrix)) + " " + std::to_string(depth) + (full ? " full" : " limited"));
                const std::string bytes = Serialise(ColourStream(Encoder{c.kr, c.kb, depth, full}, 128, 96, depth));
                matrix = c.matrix;
                const std::string out = Run(bytes, ZeroYcbcr());
                ASSERT_EQ(out.size(), bytes.size());
                EXPECT_LE(WorstDifference(out, bytes, depth), depth < 12 && !full ? 0 : 1);
            }
}

// An RGB stage (and an HSV one) sees a BT.709 stream's colours as it sees the same colours in a
// picture: the stream's output, decoded with BT.709, is the picture's output within what the
// stream's limited-range 8-bit codes cost a BT.601 stream.
TEST_F(Y4mTest, Bt709StreamsMeetRgbStagesAsPicturesDo) {
    Chain rgb, hsv;
    rgb.stages.resize(1);
    rgb.stages[0].model = kRgb;
    rgb.stages[0].tracks[0] = 40;  // R(off)
    hsv.stages.resize(1);
    hsv.stages[0].model = kHsv;
    hsv.stages[0].tracks[0] = 30;  // H(offs)
    hsv.stages[0].tracks[2] = 64;
    // The floor is what a BT.601 stream's limited-range 8-bit codes cost already (3 codes each
    // way through the chain); read as BT.601, the BT.709 stream is 40 codes off.
    struct Case {
        const Chain* chain;
        const char* name;
        Encoder encode;
        int bound;
    };
    const Encoder bt601Codes{0.299, 0.114, 8, false};
    for (const Case k : {Case{&rgb, "RGB, BT.709", kBt709Codes, 3}, Case{&hsv, "HSV, BT.709", kBt709Codes, 4},
                         Case{&rgb, "RGB, BT.601", bt601Codes, 3}, Case{&hsv, "HSV, BT.601", bt601Codes, 4}}) {
        const Chain& chain = *k.chain;
        Image picture;
        const Stream stream = ColourStream(k.encode, 64, 48, 5, &picture);
        matrix = k.encode.kr == bt601Codes.kr ? Matrix::kBt601 : Matrix::kBt709;
        const std::string out = Run(Serialise(stream), chain);
        PluginHost host(TONALITH_PLUGIN_PATH);
        host.SetChain(ToBlock(chain));
        ApplyToImage(host, picture);
        // The output stream decoded with BT.709 limited range.
        const size_t area = 64 * 48, start = out.find("FRAME\n") + 6;
        int worst = 0;
        for (size_t i = 0; i < area; ++i) {
            const double y = (static_cast<uint8_t>(out[start + i]) - 16) / 219.0;
            const double cb = (static_cast<uint8_t>(out[start + area + i]) - 128) / 224.0;
            const double cr = (static_cast<uint8_t>(out[start + 2 * area + i]) - 128) / 224.0;
            const double kr = k.encode.kr, kb = k.encode.kb;
            const double r = y + 2 * (1 - kr) * cr, b = y + 2 * (1 - kb) * cb;
            const double g = (y - kr * r - kb * b) / (1 - kr - kb);
            const double got[3] = {r, g, b};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(static_cast<int>(std::lround(std::clamp(got[c], 0.0, 1.0) * 255)) -
                                                 static_cast<int>(picture.samples[3 * i + c])));
        }
        EXPECT_LE(worst, k.bound) << k.name;
    }
}

// What ffprobe says of a stream decides its matrix and range; what it does not say leaves the
// range to the y4m tag and the matrix to the frame size.
TEST(VideoEncodingTest, ProbedFieldsAndTheGuessByFrameSize) {
    struct Case {
        const char* space;
        const char* range;
        int width, height;
        bool tagFull;
        Matrix matrix;
        bool full;
    };
    const Case cases[] = {
        {"bt709", "tv", 640, 480, false, Matrix::kBt709, false},
        {"smpte170m", "", 1920, 1080, false, Matrix::kBt601, false},
        {"bt470bg", "pc", 720, 576, false, Matrix::kBt601, true},
        {"bt2020nc", "tv", 3840, 2160, true, Matrix::kBt2020, false},
        {"unknown", "unknown", 1920, 1080, true, Matrix::kBt709, true},
        {"", "", 720, 576, false, Matrix::kBt601, false},
        {"", "", 1025, 576, false, Matrix::kBt709, false},
        {"", "", 1024, 577, false, Matrix::kBt709, false},
        {"gbr", "", 1024, 576, false, Matrix::kBt601, false},
    };
    for (const Case& c : cases) {
        Y4mHeader header;
        header.width = c.width;
        header.height = c.height;
        header.fullRange = c.tagFull;
        ApplyProbedEncoding(header, c.space, c.range);
        EXPECT_EQ(header.matrix, c.matrix) << c.space << " " << c.width << "x" << c.height;
        EXPECT_EQ(header.fullRange, c.full) << c.space << " " << c.range;
    }
    EXPECT_EQ(MatrixFromName("BT709"), Matrix::kBt709);
    EXPECT_EQ(MatrixFromName("bt2020"), Matrix::kBt2020);
    EXPECT_EQ(MatrixFromName("709"), std::nullopt);
}

// The same loops with a change of matrix give each pixel the per-sample map followed by the
// change (making pixels) or the change followed by the map (unmaking them), AVX2 groups and plain
// tails alike, at every depth, on every code and every int16 in each field.
TEST(SampleMapTest, PlaneLoopsWithAMatrixAgreeWithTheMapsAndTheChange) {
    std::mt19937 random(9);
    const size_t n = 65536 + 13;
    std::vector<uint16_t> codes(n), codes2(n);
    for (size_t i = 0; i < n; ++i) codes[i] = static_cast<uint16_t>(i * 40503u);
    for (auto& c : codes2) c = static_cast<uint16_t>(random());
    std::vector<int16_t> fieldA(n), fieldB(n);
    for (size_t i = 0; i < n; ++i) fieldA[i] = static_cast<int16_t>(i * 40503u + 7);
    for (auto& v : fieldB) v = static_cast<int16_t>(random());
    std::vector<YcPixel> given(n);
    for (size_t i = 0; i < n; ++i) given[i] = YcPixel{fieldA[i], fieldB[i], static_cast<int16_t>(~fieldA[i])};
    const auto same = [](const YcPixel& a, const YcPixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; };
    struct Case {
        Matrix matrix;
        bool limited;
    };
    for (const Case m : {Case{Matrix::kBt709, true}, Case{Matrix::kBt2020, false}})
        for (int depth : {8, 10, 12, 16}) {
            const YcMatrix &in = *StreamToHost(m.matrix, m.limited), &out = *HostToStream(m.matrix, m.limited);
            const DepthMaps& maps = MapsForDepth(depth);
            const StoredSamples stored{depth == 8};
            const auto luma = [&](uint32_t c) { return static_cast<int16_t>(MapIn(maps.lumaIn, c)); };
            const auto chroma = [&](uint32_t c) { return static_cast<int16_t>(MapIn(maps.chromaIn, c)); };
            const std::vector<uint8_t> y = stored.Store(codes), c = stored.Store(codes2);
            for (size_t length : {n, size_t{37}}) {
                SCOPED_TRACE(std::string(MatrixName(m.matrix)) + ", depth " + std::to_string(depth) + ", length " +
                             std::to_string(length));
                std::vector<YcPixel> pixels(length);
                PlanesToPixels(y.data(), c.data(), y.data(), pixels.data(), length, depth, &in);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_TRUE(same(pixels[i], ApplyYcMatrix(in, YcPixel{luma(stored.Code(codes, i)), chroma(stored.Code(codes2, i)),
                                                                          chroma(stored.Code(codes, i))}))) << i;
                LumaCodesToPixels(y.data(), fieldA.data(), fieldB.data(), pixels.data(), length, depth, &in);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_TRUE(same(pixels[i], ApplyYcMatrix(in, YcPixel{luma(stored.Code(codes, i)), fieldA[i], fieldB[i]}))) << i;
                ChromaCodesToPixels(fieldA.data(), c.data(), y.data(), pixels.data(), length, depth, &in);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_TRUE(same(pixels[i], ApplyYcMatrix(in, YcPixel{fieldA[i], chroma(stored.Code(codes2, i)),
                                                                          chroma(stored.Code(codes, i))}))) << i;
                std::vector<uint8_t> py(2 * length), pcb(2 * length), pcr(2 * length);
                PixelsToPlanes(given.data(), py.data(), pcb.data(), pcr.data(), length, depth, &out);
                for (size_t i = 0; i < length; ++i) {
                    const YcPixel p = ApplyYcMatrix(out, given[i]);
                    ASSERT_EQ(stored.Read(py, i), MapOut(maps.lumaOut, p.y)) << i;
                    ASSERT_EQ(stored.Read(pcb, i), MapOut(maps.chromaOut, p.cb)) << i;
                    ASSERT_EQ(stored.Read(pcr, i), MapOut(maps.chromaOut, p.cr)) << i;
                }
                for (int field = 0; field < 3; ++field) {
                    std::vector<uint8_t> plane(2 * length);
                    FieldToPlane(given.data(), field, plane.data(), length, depth, &out);
                    for (size_t i = 0; i < length; ++i) {
                        const YcPixel p = ApplyYcMatrix(out, given[i]);
                        ASSERT_EQ(stored.Read(plane, i), field == 0 ? MapOut(maps.lumaOut, p.y)
                                                             : MapOut(maps.chromaOut, field == 1 ? p.cb : p.cr))
                            << "field " << field << " at " << i;
                    }
                }
            }
        }
}

// A ramp lands where each siting puts the samples: centred chroma k at luma position 2k + 1/2,
// co-sited at 2k; a flat row stays flat up to the edges, for every length; two rows blend in
// proportion to their weights.
TEST(ResamplingTest, RampsLandAtTheSitesAndFlatRowsStayFlat) {
    struct Case {
        Siting siting;
        double offset;  // the chroma sample's luma position minus 2k
    };
    for (const Case c : {Case{Siting::kCentred, 0.5}, Case{Siting::kCosited, 0.0}}) {
        const int width = 40, chromaWidth = 20;
        std::vector<int32_t> chroma(chromaWidth), luma(width);
        for (int k = 0; k < chromaWidth; ++k) chroma[k] = 8 * k;  // value 8k, one row of weight 1
        for (int x = 0; x < width; ++x) luma[x] = 4 * 4 * x;    // value 4x, row weight 4
        std::vector<int16_t> spread(width), up(width), down(chromaWidth);
        SpreadRow(chroma.data(), chromaWidth, spread.data(), width, c.siting);
        BlendRows(spread.data(), 3, spread.data(), 1, up.data(), width);
        DownsampleRow(luma.data(), width, down.data(), chromaWidth, c.siting);
        for (int x = 2; x < width - 2; ++x) EXPECT_EQ(up[x], std::lround(4 * (x - c.offset))) << x;
        for (int k = 1; k < chromaWidth - 1; ++k) EXPECT_EQ(down[k], std::lround(4 * (2 * k + c.offset))) << k;
        for (int w = 1; w <= 9; ++w) {
            const int cw = (w + 1) / 2;
            std::vector<int32_t> flatA(cw, -300), flatB(cw, 500), flatL(w, 4 * 1234);
            std::vector<int16_t> spreadA(w), spreadB(w), upFlat(w, 0), blended(w, 0), downFlat(cw, 0);
            SpreadRow(flatA.data(), cw, spreadA.data(), w, c.siting);
            SpreadRow(flatB.data(), cw, spreadB.data(), w, c.siting);
            BlendRows(spreadA.data(), 4, spreadB.data(), 0, upFlat.data(), w);
            BlendRows(spreadA.data(), 3, spreadB.data(), 1, blended.data(), w);
            DownsampleRow(flatL.data(), w, downFlat.data(), cw, c.siting);
            for (int16_t v : upFlat) EXPECT_EQ(v, -300) << "width " << w;
            for (int16_t v : blended) EXPECT_EQ(v, -100) << "width " << w;  // (3 x -300 + 500) / 4
            for (int16_t v : downFlat) EXPECT_EQ(v, 1234) << "width " << w;
        }
    }
}

struct Layout {
    const char* tag;
    int depth, xShift, yShift;
};
const Layout kLayouts[] = {
    {"444", 8, 0, 0},      {"444p10", 10, 0, 0},  {"444p16", 16, 0, 0},   {"422", 8, 1, 0},
    {"422p10", 10, 1, 0},  {"422p12", 12, 1, 0},  {"422p16", 16, 1, 0},   {"420jpeg", 8, 1, 1},
    {"420mpeg2", 8, 1, 1}, {"420paldv", 8, 1, 1}, {"420", 8, 1, 1},       {"420p10", 10, 1, 1},
    {"420p12", 12, 1, 1},  {"420p16", 16, 1, 1},
};

// Odd sizes, so the last chroma column and row cover one luma sample only.
std::string LayoutStream(const Layout& layout, int width, int height, int frames, uint32_t seed) {
    const int cw = (width + layout.xShift) >> layout.xShift, ch = (height + layout.yShift) >> layout.yShift;
    const size_t samples = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch;
    std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip C" + layout.tag + "\n";
    std::mt19937 random(seed);
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        for (size_t i = 0; i < samples; ++i) {
            const uint16_t v = static_cast<uint16_t>(random() % (1u << layout.depth));
            out.push_back(static_cast<char>(v & 0xFF));
            if (layout.depth > 8) out.push_back(static_cast<char>(v >> 8));
        }
    }
    return out;
}

// An all-zero YCbCr chain: luma passes to the bit, and so does chroma (it is corrected at its
// own sites, never resampled); 16-bit within half a 12-bit step.
TEST_F(Y4mTest, EveryLayoutAndDepthPassesAZeroChain) {
    for (const Layout& layout : kLayouts) {
        const std::string bytes = LayoutStream(layout, 13, 7, 2, 3);
        const std::string out = Run(bytes, ZeroYcbcr());
        ASSERT_EQ(out.size(), bytes.size()) << layout.tag;
        if (layout.depth <= 12) {
            EXPECT_EQ(out, bytes) << layout.tag;
            continue;
        }
        int worst = 0;
        const size_t header = bytes.find('\n') + 1;
        for (size_t i = header; i + 1 < bytes.size(); i += 2) {
            if (bytes.compare(i, 6, "FRAME\n") == 0) i += 6;
            const int a = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
            const int b = static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8;
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, kVideo16RoundTripBound) << layout.tag;
    }
}

// Strips of a few rows, and bands on private plug-in instances, give the frames one call per frame
// gives, for every model and for full and subsampled layouts (whose strips and bands read their
// neighbours' rows), in the host's matrix and in another.
TEST_F(Y4mTest, StripsAndBandsOnSeveralThreadsMatchOneCallPerFrame) {
    Chain models;
    models.stages.resize(4);
    for (int m = 0; m < 4; ++m) models.stages[m].model = m;
    models.stages[0].tracks[0] = 40;   // RGB: R(off)
    models.stages[1].tracks[3] = -30;  // YCbCr
    models.stages[2].tracks[5] = 25;   // CMYK
    models.stages[3].tracks[0] = 30;   // HSV: H(offs)
    models.stages[3].tracks[2] = 64;
    for (int m = 0; m < 6; ++m) {
        Chain chain;
        if (m < 4) chain.stages = {models.stages[m]};
        else chain = models;
        matrix = m == 5 ? Matrix::kBt709 : Matrix::kBt601;
        for (const Layout& layout : {kLayouts[0], kLayouts[9], kLayouts[11]}) {
            const std::string bytes = LayoutStream(layout, 37, 29, 2, 11);
            const std::string one = Run(bytes, chain, nullptr, nullptr, 1, 1000);
            EXPECT_NE(one, bytes) << "model " << m << " " << layout.tag;
            struct Split {
                int threads, stripRows;
            };
            for (const Split split : {Split{3, 1}, Split{2, 6}})
                EXPECT_EQ(Run(bytes, chain, nullptr, nullptr, split.threads, split.stripRows), one)
                    << "model " << m << " " << layout.tag << ", " << split.threads << " threads, strips of "
                    << split.stripRows << " rows";
        }
    }
}

}  // namespace
}  // namespace tonalith::cli
