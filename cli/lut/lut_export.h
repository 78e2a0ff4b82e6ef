// Looks that travel: a chain sampled through the plug-in on a lattice of RGB colours and written
// as a 3D LUT (.cube), a Hald CLUT picture, or an OpenColorIO config with the look; and the error
// of such an export against the chain applied to every 8-bit colour.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/pictures/image_io.h"
#include "cli/plugin/plugin_host.h"

namespace tonalith::cli {

// A cube of `size` points per side over the domain (RGB 0..1 unless a .cube says otherwise), red
// changing fastest, then green, then blue; or, read from a 1D .cube, one curve of `size` points
// per channel.
struct Lattice {
    int size = 0;
    int dimensions = 3;  // 3: size^3 points; 1: size points, each channel on its own
    std::array<float, 3> domainMin{0, 0, 0};
    std::array<float, 3> domainMax{1, 1, 1};
    std::vector<float> rgb;  // size^dimensions * 3

    size_t Index(int r, int g, int b) const { return ((static_cast<size_t>(b) * size + g) * size + r) * 3; }
};

constexpr int kMinCubeSize = 2;
constexpr int kMaxCubeSize = 129;
constexpr int kDefaultCubeSize = 65;
constexpr int kMinHaldLevel = 2;
constexpr int kMaxCube1dSize = 65536;
constexpr int kMaxHaldLevel = 16;  // 256 points per side: every 8-bit colour
constexpr int kDefaultHaldLevel = 16;

// True when every lattice coordinate of a cube of `size` points is an 8-bit level, i.e. when
// size - 1 divides 255.
bool LatticeOnEightBitLevels(int size);

// Runs the lattice colours through the plug-in with the chain loaded in `host`, the way `apply`
// runs pictures: through the 8-bit path when every coordinate is an 8-bit level (the lattice then
// holds apply's own 8-bit results), through the 16-bit path otherwise.
Lattice SampleLattice(PluginHost& host, int size);
// The same a plane of fixed blue at a time (size^2 colours, red fastest), for lattices too large
// to hold twice.
void SampleLatticePlanes(PluginHost& host, int size, const std::function<void(int, const std::vector<float>&)>& each);

// .cube text: TITLE, LUT_3D_SIZE, the 0..1 domain, then the rows.
std::string CubeText(const Lattice& lattice, const std::string& title);
// The whole of a .cube file, read once (a FIFO works too), refused past kMaxCubeFileBytes.
std::string ReadCubeText(const std::string& path);
// Reads a .cube file's text: a 3D table (LUT_3D_SIZE 2..256) or a 1D one (LUT_1D_SIZE 2..65536), over
// 0..1 or the domain its DOMAIN_MIN/DOMAIN_MAX (or LUT_*_INPUT_RANGE) lines give.
Lattice ParseCube(const std::string& text, const std::string& source);

// A Hald CLUT picture of `level`: level^3 x level^3 pixels holding a cube of level^2 points.
// Level 16 comes out as 8-bit, lower levels as 16-bit.
Image HaldImage(const Lattice& lattice, int level);
Lattice LatticeFromHald(const Image& image, const std::string& source);
// A LUT file by its extension: a .cube (1D or 3D) or a Hald CLUT .png.
Lattice ReadLutFile(const std::string& path);

// A minimal OpenColorIO config: one colour space for the pictures' code values, the look reading
// `cubeFile` from the config's folder, one display with a view that applies the look.
std::string OcioConfig(const std::string& lookName, const std::string& cubeFile, const std::string& description);
// A name safe for file names and for the config: letters, digits, '-', '_' and '.' kept.
std::string LookName(const std::string& source);

enum class Interpolation { kTetrahedral, kTrilinear, kNearest };
// One 8-bit colour (0..255) through the lattice; out in 0..1. Colours outside the domain take
// its edge.
void LookUp(const Lattice& lattice, Interpolation interpolation, int r, int g, int b, double out[3]);
// The same for a colour with channels in 0..1.
void LookUpColour(const Lattice& lattice, Interpolation interpolation, const double in[3], double out[3]);

// Errors are counted above whole steps with this much slack: a value stored as a float or with
// six decimals is a hair off a whole 8-bit step.
constexpr double kStepSlack = 1e-4;

struct LutError {
    double maximum = 0;        // in 8-bit steps
    double mean = 0;
    uint64_t channels = 0;     // 3 x colours compared
    uint64_t overOne = 0;      // channels off by more than 1 step
    uint64_t overTwo = 0;      // ... by more than 2 steps
};

// The lattice against the chain loaded in `host`, applied as `apply` applies an 8-bit picture,
// over all 16,777,216 8-bit colours.
LutError MeasureLutError(PluginHost& host, const Lattice& lattice, Interpolation interpolation);

}  // namespace tonalith::cli
