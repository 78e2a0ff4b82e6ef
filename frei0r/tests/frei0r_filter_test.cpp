// The frei0r module as a host loads it (dlopen, the f0r_* entry points), against the command-line
// host's picture path through tonalith.so.
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/chain/block.h"
#include "cli/chain/chain_file.h"
#include "cli/chain/chain_json.h"
#include "cli/chain/stage_option.h"
#include "cli/demo/test_picture.h"
#include "cli/pictures/picture_correction.h"
#include "cli/plugin/plugin_host.h"

namespace {

using Frame = std::vector<uint32_t>;
// Frame size shared by TestFrame, Reference and the default Filter. Reference always builds its
// image at this size, so only frames of kWidth by kHeight can be compared with it.
constexpr int kWidth = 48, kHeight = 30;

// The module's entry points, looked up once.
struct Module {
    // Module has no destructor, so the library stays loaded and every looked-up entry point stays
    // valid for all later tests in the process.
    void* handle = nullptr;
    decltype(&f0r_init) init;
    decltype(&f0r_get_plugin_info) pluginInfo;
    decltype(&f0r_get_param_info) paramInfo;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) setParam;
    decltype(&f0r_get_param_value) getParam;
    decltype(&f0r_update) update;

    // RTLD_NOW resolves every symbol at load, and each lookup throws on a missing entry point, so
    // a broken module fails here rather than as a null call in some later test. f0r_init runs
    // once, only after all eight lookups succeeded.
    Module() {
        handle = dlopen(TONALITH_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        Find(init, "f0r_init");
        Find(pluginInfo, "f0r_get_plugin_info");
        Find(paramInfo, "f0r_get_param_info");
        Find(construct, "f0r_construct");
        Find(destruct, "f0r_destruct");
        Find(setParam, "f0r_set_param_value");
        Find(getParam, "f0r_get_param_value");
        Find(update, "f0r_update");
        init();
    }
    template <typename F>
    void Find(F& function, const char* name) {
        // dlsym gives a void pointer; casting it to the decltype of the declared entry point lets
        // each call through the table be checked against frei0r.h's signature.
        function = reinterpret_cast<F>(dlsym(handle, name));
        if (!function) throw std::runtime_error(std::string("no ") + name);
    }
};

Module& Loaded() {
    // A function-local static is initialised once even when several test threads reach it
    // together; if the constructor throws, the next call tries the load again.
    static Module module;
    return module;
}

// One filter instance, destroyed with the object.
class Filter {
public:
    // f0r_construct returns null when the instance cannot be made. Throwing here matters because
    // f0r_update ignores a null instance, which would leave Run's prefilled output and hide the
    // real cause.
    explicit Filter(int width = kWidth, int height = kHeight) : instance_(Loaded().construct(width, height)) {
        if (!instance_) throw std::runtime_error("f0r_construct failed");
    }
    ~Filter() { Loaded().destruct(instance_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // A frei0r string parameter is handed over as the address of a char pointer; the check of
    // Chain() after the local is gone (EveryChainForm) shows the instance keeps its own text.
    void SetChain(const std::string& text) {
        const char* value = text.c_str();
        Loaded().setParam(instance_, &value, 0);
    }
    void SetMix(double mix) { Loaded().setParam(instance_, &mix, 1); }
    // "(null)" keeps a null result apart from the empty chain a new instance reports, which the
    // first test checks.
    std::string Chain() const {
        char* value = nullptr;
        Loaded().getParam(instance_, &value, 0);
        return value ? value : "(null)";
    }
    double Mix() const {
        // -1 lies outside the 0..1 range SetMix clamps to, so a get that writes nothing cannot
        // pass for a real mix.
        double value = -1;
        Loaded().getParam(instance_, &value, 1);
        return value;
    }
    Frame Run(const Frame& in, double time = 0) {
        // The output starts as a fill pattern, not as a copy of the input, so pixels f0r_update
        // never writes show up as mismatches instead of as a pass-through.
        Frame out(in.size(), 0xDEADBEEF);
        Loaded().update(instance_, time, in.data(), out.data());
        return out;
    }
    // One buffer for in and out, which the filter allows; with mix below 1 the blend then reads
    // pixels it is also writing.
    void RunInPlace(Frame& frame) { Loaded().update(instance_, 0, frame.data(), frame.data()); }

private:
    f0r_instance_t instance_;
};

// The demo's test picture (ramps, colour wheel, skin tones) with an alpha that varies, in
// RGBA8888: bytes red, green, blue, alpha.
Frame TestFrame(uint32_t seed = 1) {
    const tonalith::cli::Image picture = tonalith::cli::MakeTestPicture(kWidth, kHeight);
    std::mt19937 random(seed);
    Frame frame(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i) {
        uint8_t bytes[4];
        for (int c = 0; c < 3; ++c) bytes[c] = static_cast<uint8_t>(picture.samples[i * picture.channels + c]);
        // Alpha is drawn for every pixel before the colour draws, so one seed always gives the
        // same frame. Pixel 0 gets random alpha and random colour; pixels 1 and 2 keep the
        // picture's colour with random alpha.
        bytes[3] = static_cast<uint8_t>(random());
        // Every third pixel random, so that colours the picture lacks are covered too.
        if (i % 3 == 0)
            for (int c = 0; c < 3; ++c) bytes[c] = static_cast<uint8_t>(random());
        // memcpy lays the bytes out red, green, blue, alpha in memory, as RGBA8888 means, whatever
        // the machine's byte order.
        std::memcpy(&frame[i], bytes, 4);
    }
    return frame;
}

// What `tonalith apply` makes of the frame: the command-line host's picture path through the
// plug-in library, alpha carried through.
Frame Reference(const Frame& in, const std::string& chainText) {
    tonalith::cli::Chain chain;
    // The form is chosen the way the test texts are written: a leading '{' is inline JSON, any ':'
    // is stage text, anything else is a file path.
    if (chainText.front() == '{') {
        chain = tonalith::cli::ParseChainJson(chainText, "test");
    } else if (chainText.find(':') != std::string::npos) {
        std::string rest = chainText;
        // Each pass parses the text up to the next ';' (all of it when there is none) and keeps
        // what follows. "RGB: R(off)=10; CMYK: K(gamm)=-24" gives "RGB: R(off)=10", then " CMYK:
        // K(gamm)=-24" with its leading space, which ParseStageOption receives as is.
        for (size_t at; !rest.empty(); rest = at == std::string::npos ? "" : rest.substr(at + 1)) {
            at = rest.find(';');
            chain.stages.push_back(tonalith::cli::ParseStageOption(rest.substr(0, at)));
        }
    } else {
        chain = tonalith::cli::LoadChainFile(chainText).chain;
    }
    tonalith::cli::Image image;
    image.width = kWidth;
    image.height = kHeight;
    // Four channels carry alpha through ApplyToImage, so Reference's alpha can be compared with
    // the filter's, which copies it from the input.
    image.channels = 4;
    image.samples.resize(in.size() * 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    for (size_t i = 0; i < in.size() * 4; ++i) image.samples[i] = bytes[i];
    // A fresh host per call loads the plug-in library and receives the chain as a block, the same
    // form a block file holds.
    tonalith::cli::PluginHost host(TONALITH_PLUGIN_PATH);
    host.SetChain(tonalith::cli::ToBlock(chain));
    tonalith::cli::ApplyToImage(host, image);
    Frame out(in.size());
    auto* outBytes = reinterpret_cast<uint8_t*>(out.data());
    for (size_t i = 0; i < in.size() * 4; ++i) outBytes[i] = static_cast<uint8_t>(image.samples[i]);
    return out;
}

std::string Example(const char* name) { return std::string(TONALITH_EXAMPLES) + "/" + name; }

// Chains of every model and mixed ones, in each form the parameter takes.
struct ChainCase {
    const char* name;
    std::string text;
};
std::vector<ChainCase> ChainCases() {
    return {
        {"rgb_file", Example("warm-film.json")},
        {"ycbcr_file", Example("bleach-bypass.json")},
        {"cmyk_file", Example("cmyk-print.json")},
        {"hsv_rgb_file", Example("teal-orange.json")},
        {"hsv_stage_text", "HSV: H(offs)=30, S(con2)=64"},
        {"every_model_stage_text", "RGB: R(off)=10, B(gamm)=-20; CMYK: K(gamm)=-24, C(off)=6; "
                                   "HSV: S(con2)=90, 9=125, H(width)=25; YCbCr: Y(gamm)=-16, Cr(con+)=-130"},
        {"inline_json", R"json({"format": "tonalith-chain", "version": 1, "stages": [
            {"model": "YCbCr", "tracks": {"Y(lower)": 24, "Cb(con+)": -140}},
            {"model": "CMYK", "tracks": {"M(off)": 40}}]})json"},
    };
}

// Parameter index 0 must be the chain and 1 the mix, the indices Filter::SetChain and SetMix pass.
TEST(Frei0rModule, DescribesAnRgbaFilterWithChainAndMix) {
    f0r_plugin_info_t info{};
    Loaded().pluginInfo(&info);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 2);
    const std::array<std::pair<std::string, int>, 2> expected = {{{"chain", F0R_PARAM_STRING}, {"mix", F0R_PARAM_DOUBLE}}};
    for (int p = 0; p < 2; ++p) {
        f0r_param_info_t param{};
        Loaded().paramInfo(&param, p);
        EXPECT_EQ(param.name, expected[p].first);
        EXPECT_EQ(param.type, expected[p].second);
    }
    Filter filter;
    EXPECT_EQ(filter.Chain(), "");
    EXPECT_EQ(filter.Mix(), 1.0);
}

// Each case gets a new instance. The first EXPECT_NE keeps a case honest: a chain that changed
// nothing would match a pass-through. The second Run shows that a frame leaves nothing behind that
// alters the next one.
TEST(Frei0rModule, EveryChainFormGivesThePixelsOfTheCommandLineHost) {
    const Frame in = TestFrame();
    for (const auto& c : ChainCases()) {
        Filter filter;
        filter.SetChain(c.text);
        const Frame expected = Reference(in, c.text);
        EXPECT_NE(expected, in) << c.name << ": the chain changes nothing, so the case shows nothing";
        EXPECT_EQ(filter.Run(in), expected) << c.name;
        EXPECT_EQ(filter.Run(in), expected) << c.name << ", second frame";
        EXPECT_EQ(filter.Chain(), c.text);
    }
}

// The chain goes JSON to block to file; reading the file must give the pixels of the JSON it came
// from.
TEST(Frei0rModule, ABlockFileIsReadLikeTheJsonItCameFrom) {
    const std::string json = "{\"stages\": [{\"model\": \"HSV\", \"tracks\": {\"H(offs)\": -40, \"V(con)\": 30}}]}";
    const auto block = tonalith::cli::ToBlock(tonalith::cli::ParseChainJson(json, "test"));
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "frei0r-chain.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size());
    const Frame in = TestFrame(5);
    Filter filter;
    filter.SetChain(path.string());
    EXPECT_EQ(filter.Run(in), Reference(in, json));
    std::filesystem::remove(path);
}

// At mix 0.5 the blend reads the original while writing the result; in place it must still equal
// the result of separate buffers.
TEST(Frei0rModule, CorrectsInPlaceWhenInAndOutAreOneBuffer) {
    const std::string chain = Example("teal-orange.json");
    const Frame in = TestFrame(2);
    Filter filter;
    filter.SetChain(chain);
    filter.SetMix(0.5);
    const Frame apart = filter.Run(in);
    Frame buffer = in;
    filter.RunInPlace(buffer);
    EXPECT_EQ(buffer, apart);
    filter.SetMix(1.0);
    buffer = in;
    filter.RunInPlace(buffer);
    EXPECT_EQ(buffer, Reference(in, chain));
}

TEST(Frei0rModule, MixBlendsWithTheOriginalAndKeepsAlpha) {
    const std::string chain = Example("cmyk-print.json");
    const Frame in = TestFrame(3);
    const Frame full = Reference(in, chain);
    Filter filter;
    filter.SetChain(chain);
    struct MixCase {
        double mix, expectMix;
    };
    for (const auto& m : std::vector<MixCase>{{0.0, 0.0}, {0.25, 0.25}, {0.5, 0.5}, {1.0, 1.0}, {-3.0, 0.0}, {7.0, 1.0}}) {
        filter.SetMix(m.mix);
        EXPECT_EQ(filter.Mix(), m.expectMix);
        const Frame out = filter.Run(in);
        // The expected blend: weight is mix times 65536, truncated, and 32768 rounds the 16-bit
        // shift. At mix 0.25, weight 16384; a=100, b=200 gives (100*49152 + 200*16384 + 32768) >>
        // 16 = 125. Mix -3 and 7 clamp to 0 and 1.
        const uint32_t weight = static_cast<uint32_t>(m.expectMix * 65536);
        for (size_t i = 0; i < in.size(); ++i) {
            const auto* a = reinterpret_cast<const uint8_t*>(&in[i]);
            const auto* b = reinterpret_cast<const uint8_t*>(&full[i]);
            const auto* o = reinterpret_cast<const uint8_t*>(&out[i]);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(o[c], (a[c] * (65536 - weight) + b[c] * weight + 32768) >> 16)
                    << "mix " << m.mix << " pixel " << i << " channel " << c;
            ASSERT_EQ(o[3], a[3]) << "alpha, mix " << m.mix << " pixel " << i;
        }
    }
}

TEST(Frei0rModule, ABadChainIsReportedAndFramesPassThroughUntouched) {
    const Frame in = TestFrame(4);
    const std::string good = Example("warm-film.json");
    struct BadCase {
        const char* name;
        std::string text;
        const char* message;  // part of what the host's log shows
    };
    const std::vector<BadCase> cases = {
        {"missing_file", "/nonexistent/look.json", "/nonexistent/look.json"},
        {"malformed_json", "{\"stages\": [", "inline chain"},
        {"unknown_label", "RGB: Q(off)=3", "Q(off)"},
        {"value_out_of_range", "HSV: H(width)=999", "H(width)"},
        {"not_a_number", "CMYK: K(gamm)=dark", "dark"},
        {"eleven_stages", "RGB;RGB;RGB;RGB;RGB;RGB;RGB;RGB;RGB;RGB;RGB", "at most 10 stages"},
        // A file name never reaches the log raw: its control characters are escaped.
        {"escape_in_name", "/nonexistent/\x1b]0;pwned\a/look.json", "/nonexistent/\\x1b]0;pwned\\x07/look.json"},
        {"newline_in_name", "/nonexistent/two\nlines.json", "/nonexistent/two\\nlines.json"},
    };
    for (const auto& c : cases) {
        Filter filter;
        // The bad text is set twice; both calls must together print one line, and frames must pass
        // through rather than keep the good chain.
        filter.SetChain(good);  // a good chain first: a bad one must not leave it running
        ::testing::internal::CaptureStderr();
        filter.SetChain(c.text);
        filter.SetChain(c.text);  // the same text again (as MLT sets it every frame): one message
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        // The first newline must be the last character: exactly one line. On an empty log both
        // sides are npos, so silence is caught only by the check above.
        EXPECT_EQ(log.find('\n'), log.size() - 1) << c.name << ": one line, got: " << log;
        EXPECT_EQ(filter.Run(in), in) << c.name;
        filter.SetChain(good);
        EXPECT_EQ(filter.Run(in), Reference(in, good)) << c.name << ": a good chain after the bad one";
    }
    Filter empty;
    ::testing::internal::CaptureStderr();
    // Blank text counts as no chain: no message, frames untouched.
    empty.SetChain("  ");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no chain is not an error";
    EXPECT_EQ(empty.Run(in), in);
}

TEST(Frei0rModule, AChainChangeTakesEffectOnTheNextFrame) {
    const Frame in = TestFrame(6);
    const auto cases = ChainCases();
    Filter filter;
    for (size_t k = 0; k < cases.size() * 2; ++k) {
        // Seven cases stepped by 3 modulo 7 visit 0, 3, 6, 2, 5, 1, 4 and again, so each case is
        // seen twice and no two frames in a row share a chain.
        const auto& c = cases[(k * 3) % cases.size()];
        filter.SetChain(c.text);
        EXPECT_EQ(filter.Run(in, 0.04 * k), Reference(in, c.text)) << "frame " << k << ": " << c.name;
    }
}

// Two instances in one process keep their own chains: interleaved frames are the frames each
// gives alone.
TEST(Frei0rModule, InstancesKeepTheirOwnChains) {
    // All seven instances live at once and run interleaved, twice round, each compared with its
    // own chain alone.
    const Frame in = TestFrame(7);
    const auto cases = ChainCases();
    std::vector<std::unique_ptr<Filter>> filters;
    for (const auto& c : cases) {
        filters.push_back(std::make_unique<Filter>());
        filters.back()->SetChain(c.text);
    }
    for (int round = 0; round < 2; ++round)
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_EQ(filters[k]->Run(in), Reference(in, cases[k].text)) << cases[k].name << " round " << round;
}

// Instances on threads of their own, each frame compared with the chain alone; and one instance
// driven from two threads at once, whose frames are each wholly one chain or the other.
TEST(Frei0rModuleThreads, InstancesOnSeveralThreadsGiveThePixelsOfEachAlone) {
    // References are computed before any thread starts; threads then only read inputs and expected
    // and each writes its own mismatches slot.
    const auto cases = ChainCases();
    std::vector<Frame> inputs, expected;
    for (size_t k = 0; k < cases.size(); ++k) {
        inputs.push_back(TestFrame(static_cast<uint32_t>(10 + k)));
        expected.push_back(Reference(inputs.back(), cases[k].text));
    }
    std::vector<int> mismatches(cases.size(), 0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < cases.size(); ++k)
        threads.emplace_back([&, k] {
            Filter filter;
            for (int frame = 0; frame < 6; ++frame) {
                // Each thread also switches to another chain and back, so chains reload while
                // other instances run frames.
                filter.SetChain(frame % 3 == 1 ? cases[(k + 1) % cases.size()].text : cases[k].text);
                const Frame out = filter.Run(inputs[k]);
                if (frame % 3 != 1 && out != expected[k]) ++mismatches[k];
            }
        });
    for (auto& t : threads) t.join();
    for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(mismatches[k], 0) << cases[k].name;
}

TEST(Frei0rModuleThreads, OneInstanceCalledFromTwoThreadsGivesWholeFrames) {
    const std::string a = Example("warm-film.json"), b = "HSV: H(offs)=200, S(con2)=80";
    const Frame in = TestFrame(20);
    const Frame expectA = Reference(in, a), expectB = Reference(in, b);
    Filter filter;
    filter.SetChain(a);
    int bad = 0;
    std::thread switcher([&] {
        // Starting at k=0 the switcher sets b, then a, alternately, 40 times while the main thread
        // runs 20 frames. Because each entry point takes the instance's lock, every frame must be
        // wholly one chain or the other.
        for (int k = 0; k < 40; ++k) filter.SetChain(k % 2 ? a : b);
    });
    for (int frame = 0; frame < 20; ++frame) {
        const Frame out = filter.Run(in);
        if (out != expectA && out != expectB) ++bad;
    }
    switcher.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
