// The look of one picture carried to another of different content: a target for every colour of
// the shot, made from the two pictures' statistics in full-range YCbCr. Luma goes through a
// monotone transfer between the two luma distributions, mostly pulled back to unchanged and kept
// within a gentle slope so that it cannot posterise or invent tones; chroma is shifted by part of
// the difference between the two pictures' casts (white balance) and scaled by part of the ratio
// of their chroma (saturation), each only as far as two readings of it agree. The pictures'
// contents differ, so every move is partial. The target is a function of the colour alone, as a
// chain is.
#pragma once

#include <array>
#include <string>

#include "cli/pictures/image_io.h"

namespace tonalith::cli {

class ShotTarget {
public:
    // Throws Failure naming `referenceName` when the reference has no colour to match.
    ShotTarget(const Image& shot, const Image& reference, const std::string& referenceName);

    // R, G, B in 0..1 to the colour the shot's colour should become, R, G, B in 0..1.
    void Map(const double in[3], double out[3]) const;
    // Every pixel of `shot` mapped, as a 16-bit RGB picture of the same size.
    Image Picture(const Image& shot) const;

private:
    std::array<double, 256> luma_{};  // the transfer at each of 256 luma levels, 0..1
    double cbShift_ = 0, crShift_ = 0, chromaScale_ = 1;
    double cbCentre_ = 0, crCentre_ = 0;  // the shot's mean chroma, which the scale is about
};

}  // namespace tonalith::cli
