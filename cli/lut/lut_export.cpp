/*
 * Builds, reads, writes and measures colour lattices for the `lut` command. Sampling feeds the
 * plug-in one blue plane at a time as a picture, so the chain runs through the same picture path
 * as `apply`; results are stored red fastest, then green, then blue. CubeText and HaldImage turn a
 * lattice into a .cube table or a Hald picture, and ReadLutFile goes the other way through
 * ReadCubeText and ParseCube or LatticeFromHald, accepting 1D tables and custom domains.
 * LookUpColour interpolates a lattice at any colour, and MeasureLutError compares that against the
 * chain on every 8-bit colour. OcioConfig and LookName build an OpenColorIO folder around an
 * exported cube.
 */
#include "cli/lut/lut_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/failure.h"
#include "cli/limits.h"
#include "cli/lower_case.h"
#include "cli/pictures/image_io.h"
#include "cli/pictures/picture_correction.h"

namespace tonalith::cli {
namespace {

// The number of codes per 8-bit channel, which is also the most points per side a lattice may
// have.
constexpr int kLevels8 = 256;

// One plane of the lattice (fixed blue) as a picture, run through `apply`'s picture path; `out`
// gets its size^2 colours, red fastest.
void SamplePlane(PluginHost& host, int n, int b, bool eightBit, std::vector<float>& out) {
    // Codes are 8-bit only when the lattice points land on whole 8-bit codes, so the chain sees
    // exact codes rather than rounded ones.
    const int full = eightBit ? 255 : 65535;
    // Rounds k × full / (n − 1) half up in integers: n = 65 on 16 bits and k = 1 give (131070 +
    // 64) / 128 = 1024.
    const auto level = [&](int k) {
        // Exact for the 8-bit path (size - 1 divides 255); nearest 16-bit code otherwise.
        return static_cast<uint16_t>((static_cast<int64_t>(k) * full * 2 + (n - 1)) / (2 * (n - 1)));
    };
    Image plane;
    plane.width = n;
    plane.height = n;
    plane.channels = 3;
    plane.bitDepth = eightBit ? 8 : 16;
    plane.samples.resize(static_cast<size_t>(n) * n * 3);
    for (int g = 0; g < n; ++g)
        for (int r = 0; r < n; ++r) {
            plane.At(r, g, 0) = level(r);
            plane.At(r, g, 1) = level(g);
            plane.At(r, g, 2) = level(b);
        }
    // The plane passes through the chain in place, and its samples are read back normalised to
    // 0..1 by the same full scale.
    ApplyToImage(host, plane);
    out.resize(plane.samples.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(plane.samples[i] / static_cast<double>(full));
}

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (size_t at = 0;;) {
        // Carriage returns count as spaces, so CRLF files parse like LF ones.
        const size_t first = line.find_first_not_of(" \t\r", at);
        if (first == std::string_view::npos) return words;
        // A last word with no space after it runs to the line's end, where find_first_of gives
        // npos.
        const size_t end = std::min(line.find_first_of(" \t\r", first), line.size());
        words.push_back(line.substr(first, end - first));
        at = end;
    }
}

// A whole word as a number of type T, by the standard library's reading; nothing else may follow.
template <typename T>
std::optional<T> Number(std::string_view word) {
    // from_chars reads no leading '+', so one is dropped first; "+-1" and a lone "+" keep theirs
    // and fail.
    if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // Trailing text makes the word fail: "1.5x" is not a number.
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace

// size − 1 must divide 255, so sizes 2, 4, 6, 16, 18, 52, 86 and 256 sample exact 8-bit codes; 65
// does not, since 64 does not divide 255, and is sampled on 16-bit codes.
bool LatticeOnEightBitLevels(int size) { return size >= 2 && 255 % (size - 1) == 0; }

void SampleLatticePlanes(PluginHost& host, int size, const std::function<void(int, const std::vector<float>&)>& each) {
    if (size < kMinCubeSize || size > kLevels8) throw Failure("a lattice has 2..256 points per side");
    const bool eightBit = LatticeOnEightBitLevels(size);
    std::vector<float> plane;
    // The single plane buffer is reused, so `each` must copy whatever it keeps before it returns.
    for (int b = 0; b < size; ++b) {
        SamplePlane(host, size, b, eightBit, plane);
        each(b, plane);
    }
}

Lattice SampleLattice(PluginHost& host, int size) {
    Lattice lattice;
    lattice.size = size;
    lattice.rgb.resize(static_cast<size_t>(size) * size * size * 3);
    SampleLatticePlanes(host, size, [&](int b, const std::vector<float>& plane) {
        // Copying a whole plane at Index(0, 0, b) relies on Index laying out each blue plane
        // contiguously, red fastest, the order SamplePlane fills.
        std::copy(plane.begin(), plane.end(), lattice.rgb.begin() + static_cast<std::ptrdiff_t>(lattice.Index(0, 0, b)));
    });
    return lattice;
}

std::string CubeText(const Lattice& lattice, const std::string& title) {
    std::string clean;
    // Quotes and line breaks are dropped so the title stays a single quoted TITLE line.
    for (char c : title)
        if (c != '"' && c != '\n' && c != '\r') clean += c;
    std::string text = "TITLE \"" + clean + "\"\n";
    text += "LUT_3D_SIZE " + std::to_string(lattice.size) + "\n";
    text += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    // 27 bytes is one row of three values below 10, as in "0.123456 0.123456 0.123456" plus its
    // newline.
    text.reserve(text.size() + lattice.rgb.size() / 3 * 27);
    char row[64];
    for (size_t i = 0; i < lattice.rgb.size(); i += 3) {
        // Six decimals: steps of 1e-6, finer than a 16-bit code (1.5e-5).
        const int length = std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", lattice.rgb[i], lattice.rgb[i + 1], lattice.rgb[i + 2]);
        text.append(row, static_cast<size_t>(length));
    }
    return text;
}

std::string ReadCubeText(const std::string& path) {
    // The message is built once for both size checks; the limit is shown in MiB by shifting out 20
    // bits.
    const std::string over = path + ": over " + std::to_string(kMaxCubeFileBytes >> 20) + " MiB, too large for a .cube table";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Failure(path + ": cannot open: " + std::strerror(errno));
    // The file is closed on every throw below as well as on return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    struct stat st {};
    // If fstat fails, these checks are skipped; only a regular file's size is checked up front,
    // and a FIFO or device is bounded by the limit applied while reading.
    if (fstat(fileno(file), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Failure(path + ": is a folder, not a .cube table");
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxCubeFileBytes) throw Failure(over);
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
        // Checked after each chunk, so at most one 64 KiB buffer beyond the limit is held before
        // the read fails.
        if (text.size() > kMaxCubeFileBytes) throw Failure(over);
    }
    if (std::ferror(file)) throw Failure(path + ": read error: " + std::strerror(errno));
    return text;
}

Lattice ParseCube(const std::string& text, const std::string& source) {
    Lattice lattice;
    size_t lineNumber = 0;
    // Errors name the 1-based line being read when the problem is found.
    const auto fail = [&](const std::string& what) {
        throw Failure(source + ": line " + std::to_string(lineNumber) + ": " + what);
    };
    // Stored as floats: a value beyond a float's range would become an infinity.
    const auto value = [&](std::string_view word) {
        const std::optional<double> v = Number<double>(word);
        if (!v || !std::isfinite(*v) || !std::isfinite(static_cast<float>(*v)))
            fail("\"" + std::string(word) + "\" is not a finite number");
        return static_cast<float>(*v);
    };
    // Each line ends at '\n'; a last line without one still runs to the end of the text.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::vector<std::string_view> words = Words(line);
        // Blank lines and lines whose first word starts with '#' are skipped; Words never yields
        // an empty word, so words[0][0] always exists.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string_view key = words[0];
        // TITLE is ignored whatever follows it, quoted or not.
        if (key == "TITLE") continue;
        if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
            const bool oneD = key == "LUT_1D_SIZE";
            // A size may be given only once; a repeat of the same key and a mix of 1D and 3D keys
            // each get their own message.
            if (lattice.size) fail(lattice.dimensions == (oneD ? 1 : 3) ? "a second " + std::string(key) : "both LUT_1D_SIZE and LUT_3D_SIZE");
            // A 3D size may reach 256, every 8-bit code; a 1D size has its own limit,
            // kMaxCube1dSize.
            const int most = oneD ? kMaxCube1dSize : kLevels8;
            const std::optional<int> size = words.size() == 2 ? Number<int>(words[1]) : std::nullopt;
            if (!size || *size < kMinCubeSize || *size > most)
                fail(std::string(key) + " must be 2.." + std::to_string(most) + " (a whole number)");
            lattice.size = *size;
            lattice.dimensions = oneD ? 1 : 3;
            // Reserves size rows for 1D or size^3 rows for 3D, three floats each.
            lattice.rgb.reserve(static_cast<size_t>(*size) * (oneD ? 1 : static_cast<size_t>(*size) * *size) * 3);
            continue;
        }
        if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
            if (words.size() != 4) fail(std::string(key) + " needs three numbers");
            std::array<float, 3>& domain = key == "DOMAIN_MIN" ? lattice.domainMin : lattice.domainMax;
            for (size_t i = 1; i < 4; ++i) domain[i - 1] = value(words[i]);
            continue;
        }
        if (key == "LUT_1D_INPUT_RANGE" || key == "LUT_3D_INPUT_RANGE") {
            if (words.size() != 3) fail(std::string(key) + " needs two numbers");
            // The input-range keys give one range for all three channels.
            lattice.domainMin.fill(value(words[1]));
            lattice.domainMax.fill(value(words[2]));
            continue;
        }
        // Any other first word is read as a table row, which needs a size to count against.
        if (!lattice.size) fail("a table row before LUT_3D_SIZE or LUT_1D_SIZE");
        if (words.size() != 3) fail("expected three numbers");
        const size_t rows = lattice.dimensions == 1 ? lattice.size : static_cast<size_t>(lattice.size) * lattice.size * lattice.size;
        // Checked before the push, so a surplus row fails with its own line number rather than at
        // the end.
        if (lattice.rgb.size() == rows * 3) fail("more rows than " + std::string(lattice.dimensions == 1 ? "LUT_1D_SIZE" : "LUT_3D_SIZE") + " gives");
        for (const std::string_view word : words) lattice.rgb.push_back(value(word));
    }
    if (!lattice.size) throw Failure(source + ": no LUT_3D_SIZE or LUT_1D_SIZE: not a .cube table");
    // Checked after all lines, so DOMAIN_MIN and DOMAIN_MAX may come in either order; equal bounds
    // also fail, which keeps LookUpColour from dividing by zero.
    for (int c = 0; c < 3; ++c)
        if (!(lattice.domainMin[c] < lattice.domainMax[c]))
            throw Failure(source + ": the domain's minimum must lie below its maximum on every channel");
    const char* sizeKey = lattice.dimensions == 1 ? "LUT_1D_SIZE " : "LUT_3D_SIZE ";
    const size_t want = lattice.dimensions == 1 ? lattice.size : static_cast<size_t>(lattice.size) * lattice.size * lattice.size;
    // Too few rows are caught here, with the count found and the count needed: 3 rows under
    // LUT_3D_SIZE 2 report 3 where 8 are needed.
    if (lattice.rgb.size() != want * 3)
        throw Failure(source + ": " + std::to_string(lattice.rgb.size() / 3) + " rows where " + sizeKey +
                       std::to_string(lattice.size) + " needs " + std::to_string(want));
    return lattice;
}

Image HaldImage(const Lattice& lattice, int level) {
    if (lattice.size != level * level) throw Failure("a Hald CLUT of level " + std::to_string(level) + " needs a lattice of " +
                                                      std::to_string(level * level) + " points per side");
    Image image;
    // A level L picture is L^3 pixels square, one pixel per lattice point: level 8 gives 512 × 512
    // = 64^3 points.
    image.width = image.height = level * level * level;
    image.channels = 3;
    // At the top level (16 by the help text), 256 points per side lie on whole 8-bit codes, so 8
    // bits hold it exactly; smaller levels fall between codes and keep 16-bit precision.
    image.bitDepth = level == kMaxHaldLevel ? 8 : 16;
    const double full = image.bitDepth == 8 ? 255.0 : 65535.0;
    image.samples.resize(lattice.rgb.size());
    for (size_t i = 0; i < lattice.rgb.size(); ++i)
        image.samples[i] = static_cast<uint16_t>(std::lround(std::clamp(static_cast<double>(lattice.rgb[i]), 0.0, 1.0) * full));
    return image;
}

Lattice LatticeFromHald(const Image& image, const std::string& source) {
    int level = 0;
    while ((level + 1) * (level + 1) * (level + 1) <= image.width) ++level;
    if (image.width != image.height || level < kMinHaldLevel || level * level * level != image.width)
        throw Failure(source + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " is not a Hald CLUT (a square of side level^3)");
    // Channels past the third, such as alpha, are skipped by stepping through samples by
    // image.channels.
    if (image.channels < 3) throw Failure(source + ": a Hald CLUT is an RGB picture");
    Lattice lattice;
    lattice.size = level * level;
    const size_t points = static_cast<size_t>(image.width) * image.height;
    lattice.rgb.resize(points * 3);
    const double full = image.bitDepth == 8 ? 255.0 : 65535.0;
    for (size_t i = 0; i < points; ++i)
        for (int c = 0; c < 3; ++c)
            lattice.rgb[i * 3 + c] = static_cast<float>(image.samples[i * image.channels + c] / full);
    return lattice;
}

std::string LookName(const std::string& source) {
    std::string name;
    // Keeps only letters, digits, '-', '_' and '.', then strips leading dots and dashes: "My Look
    // (v2)" gives "MyLookv2", and "-.x" gives "x".
    for (char c : source)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') name += c;
    while (!name.empty() && (name.front() == '.' || name.front() == '-')) name.erase(name.begin());
    // A source with nothing left, such as "...", gets the fixed name.
    return name.empty() ? "tonalith-look" : name;
}

std::string OcioConfig(const std::string& lookName, const std::string& cubeFile, const std::string& description) {
    std::string clean;
    // Quotes, backslashes and line breaks would end or break the quoted description, so they are
    // dropped; the look and file names go in as given, and RunLut builds them from LookName's
    // characters.
    for (char c : description)
        if (c != '"' && c != '\\' && c != '\n' && c != '\r') clean += c;
    // The look works on the code values pictures hold (gamma-encoded, display-referred), so the
    // config has one colour space for them and no transfer functions: the look alone is applied.
    return "ocio_profile_version: 2\n"
           "\n"
           "description: \"" + clean + "\"\n"
           "search_path: \".\"\n"
           "strictparsing: true\n"
           "luma: [0.299, 0.587, 0.114]\n"
           "\n"
           "roles:\n"
           "  default: video\n"
           "  data: raw\n"
           "  scene_linear: video\n"
           "  color_picking: video\n"
           "  color_timing: video\n"
           "\n"
           "file_rules:\n"
           "  - !<Rule> {name: Default, colorspace: default}\n"
           "\n"
           "displays:\n"
           "  video:\n"
           "    - !<View> {name: \"" + lookName + "\", colorspace: video, looks: \"" + lookName + "\"}\n"
           "    - !<View> {name: unchanged, colorspace: video}\n"
           "\n"
           "active_displays: [video]\n"
           "active_views: [\"" + lookName + "\", unchanged]\n"
           "\n"
           "looks:\n"
           "  - !<Look>\n"
           "    name: \"" + lookName + "\"\n"
           "    process_space: video\n"
           "    transform: !<FileTransform> {src: \"" + cubeFile + "\", interpolation: tetrahedral}\n"
           "\n"
           "colorspaces:\n"
           "  - !<ColorSpace>\n"
           "    name: video\n"
           "    family: \"\"\n"
           "    equalitygroup: \"\"\n"
           "    bitdepth: 32f\n"
           "    description: \"RGB code values as pictures and video hold them (0..1, gamma-encoded)\"\n"
           "    isdata: false\n"
           "    allocation: uniform\n"
           "\n"
           "  - !<ColorSpace>\n"
           "    name: raw\n"
           "    family: \"\"\n"
           "    equalitygroup: \"\"\n"
           "    bitdepth: 32f\n"
           "    description: \"data left alone\"\n"
           "    isdata: true\n"
           "    allocation: uniform\n";
}

void LookUp(const Lattice& lattice, Interpolation interpolation, int r, int g, int b, double out[3]) {
    // An 8-bit code maps to k / 255, the same grid MeasureLutError feeds the chain.
    const double in[3] = {r / 255.0, g / 255.0, b / 255.0};
    LookUpColour(lattice, interpolation, in, out);
}

void LookUpColour(const Lattice& lattice, Interpolation interpolation, const double in[3], double out[3]) {
    const int last = lattice.size - 1;
    double s[3];
    for (int k = 0; k < 3; ++k) {
        const double lo = lattice.domainMin[k], hi = lattice.domainMax[k];
        // The input is placed in the domain, clamped to it and scaled to lattice steps: with
        // domain 0..1 and size 65, an input of 0.5 gives s = 32.
        s[k] = std::clamp((in[k] - lo) / (hi - lo), 0.0, 1.0) * last;
    }
    if (lattice.dimensions == 1) {
        // Each channel through its own curve, linearly between points.
        for (int c = 0; c < 3; ++c) {
            // At the top end p and q are both `last` and d is 0, so no point past the table is
            // read; nearest rounds d to 0 or 1.
            const int p = std::min(static_cast<int>(s[c]), last), q = std::min(p + 1, last);
            const double d = interpolation == Interpolation::kNearest ? std::round(s[c] - p) : s[c] - p;
            out[c] = lattice.rgb[static_cast<size_t>(p) * 3 + c] * (1 - d) + lattice.rgb[static_cast<size_t>(q) * 3 + c] * d;
        }
        return;
    }
    const auto at = [&](int ri, int gi, int bi, int c) { return static_cast<double>(lattice.rgb[lattice.Index(ri, gi, bi) + c]); };
    if (interpolation == Interpolation::kNearest) {
        // Nearest takes the closest lattice point on each axis; s lies in 0..last, so the index
        // stays inside the table.
        const int ri = static_cast<int>(std::lround(s[0])), gi = static_cast<int>(std::lround(s[1])),
                  bi = static_cast<int>(std::lround(s[2]));
        for (int c = 0; c < 3; ++c) out[c] = at(ri, gi, bi, c);
        return;
    }
    int p[3], q[3];
    double d[3];
    for (int k = 0; k < 3; ++k) {
        // p is the point below, q the one above (or p again at the top) and d the fraction between
        // them: s = 32.25 gives p = 32, q = 33, d = 0.25.
        p[k] = std::min(static_cast<int>(s[k]), last);
        q[k] = std::min(p[k] + 1, last);
        d[k] = s[k] - p[k];
    }
    for (int c = 0; c < 3; ++c) {
        const double c000 = at(p[0], p[1], p[2], c), c111 = at(q[0], q[1], q[2], c);
        const double c100 = at(q[0], p[1], p[2], c), c010 = at(p[0], q[1], p[2], c), c001 = at(p[0], p[1], q[2], c);
        const double c110 = at(q[0], q[1], p[2], c), c101 = at(q[0], p[1], q[2], c), c011 = at(p[0], q[1], q[2], c);
        const double dr = d[0], dg = d[1], db = d[2];
        // Trilinear interpolates along red, then green, then blue, using all eight corners.
        if (interpolation == Interpolation::kTrilinear) {
            const double c00 = c000 + (c100 - c000) * dr, c10 = c010 + (c110 - c010) * dr;
            const double c01 = c001 + (c101 - c001) * dr, c11 = c011 + (c111 - c011) * dr;
            const double c0 = c00 + (c10 - c00) * dg, c1 = c01 + (c11 - c01) * dg;
            out[c] = c0 + (c1 - c0) * db;
            continue;
        }
        // Tetrahedral: the cube cut into six tetrahedra along its grey diagonal.
        if (dr > dg) {
            if (dg > db) out[c] = (1 - dr) * c000 + (dr - dg) * c100 + (dg - db) * c110 + db * c111;
            else if (dr > db) out[c] = (1 - dr) * c000 + (dr - db) * c100 + (db - dg) * c101 + dg * c111;
            else out[c] = (1 - db) * c000 + (db - dr) * c001 + (dr - dg) * c101 + dg * c111;
        } else {
            if (db > dg) out[c] = (1 - db) * c000 + (db - dg) * c001 + (dg - dr) * c011 + dr * c111;
            else if (db > dr) out[c] = (1 - dg) * c000 + (dg - db) * c010 + (db - dr) * c011 + dr * c111;
            else out[c] = (1 - dg) * c000 + (dg - dr) * c010 + (dr - db) * c110 + db * c111;
        }
    }
}

LutError MeasureLutError(PluginHost& host, const Lattice& lattice, Interpolation interpolation) {
    LutError error;
    double sum = 0;
    Image plane;
    // Each plane holds every red and green code for one blue code, so the 256 planes cover all
    // 8-bit colours.
    plane.width = plane.height = kLevels8;
    plane.channels = 3;
    plane.bitDepth = 8;
    for (int b = 0; b < kLevels8; ++b) {
        // Restored before each plane, so every plane starts as a 3-channel 256 × 256 8-bit picture
        // whatever ApplyToImage left from the last one.
        plane.channels = 3;
        plane.samples.resize(static_cast<size_t>(kLevels8) * kLevels8 * 3);
        for (int g = 0; g < kLevels8; ++g)
            for (int r = 0; r < kLevels8; ++r) {
                plane.At(r, g, 0) = static_cast<uint16_t>(r);
                plane.At(r, g, 1) = static_cast<uint16_t>(g);
                plane.At(r, g, 2) = static_cast<uint16_t>(b);
            }
        // The chain's 8-bit output replaces the plane in place and is compared with the lattice's
        // value scaled by 255.
        ApplyToImage(host, plane);
        for (int g = 0; g < kLevels8; ++g)
            for (int r = 0; r < kLevels8; ++r) {
                double out[3];
                LookUp(lattice, interpolation, r, g, b, out);
                for (int c = 0; c < 3; ++c) {
                    // A value that is no number is as far off as can be, never skipped.
                    const double difference = std::fabs(out[c] * 255.0 - plane.At(r, g, c));
                    const double e = std::isnan(difference) ? HUGE_VAL : difference;
                    // A single such value makes both the maximum and the mean infinite.
                    error.maximum = std::max(error.maximum, e);
                    sum += e;
                    // kStepSlack keeps differences of exactly 1 or 2 steps, up to rounding, out of
                    // the counts.
                    error.overOne += e > 1 + kStepSlack;
                    error.overTwo += e > 2 + kStepSlack;
                }
            }
    }
    // 256^3 colours × 3 channels = 50,331,648 channels.
    error.channels = static_cast<uint64_t>(kLevels8) * kLevels8 * kLevels8 * 3;
    error.mean = sum / static_cast<double>(error.channels);
    return error;
}

Lattice ReadLutFile(const std::string& path) {
    const std::string extension = LowerCase(std::filesystem::path(path).extension().string());
    // Dispatches on the extension in any case; a .cube may be 1D or 3D, and a .png must be a Hald
    // CLUT.
    if (extension == ".cube") return ParseCube(ReadCubeText(path), path);
    if (extension == ".png") return LatticeFromHald(ReadImage(path), path);
    throw Failure(path + ": unknown LUT format; give a .cube (1D or 3D) or a Hald CLUT .png");
}

}  // namespace tonalith::cli
