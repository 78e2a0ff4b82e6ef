// The look of one picture carried to another: a target for every colour of the shot, made from
// the two pictures' statistics in full-range YCbCr. Each statistic is read on the whole of each
// picture and on each of its four halves (top, bottom, left, right); a move is the difference the
// whole pictures give, kept only as far as the halves agree with it (a difference that changes
// from one half to another is the pictures' content, not a look), less as it is larger than a
// look's usually is, and all the less as the pictures differ in most statistics by more than a
// look would (they are then not the same scene, and the move would be content). Luma goes through a monotone
// transfer that moves the shot's luma percentiles toward the reference's; chroma is shifted by the
// difference between the two pictures' neutral casts, read per band of luma from their greys, and
// scaled about those greys by the ratio of their chroma percentiles. As far as the pictures are
// not the same scene, the look is read from the reference alone instead: its white point's
// departure from natural pictures' (a cast its whites share, which content rarely gives every
// part of a picture), kept as far as the reference's halves agree and the departure stands out of
// natural scatter, and carried to the shot as gains on R, G and B. The target is a function of
// the colour alone, as a chain is.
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

    static constexpr int kBands = 3;  // bands of luma the casts are read in

private:
    std::array<double, 256> luma_{};  // the transfer at each of 256 luma levels, 0..1
    // Per band: the shot's neutral cast and the shift of it, both per unit of luma.
    std::array<double, kBands> castCb_{}, castCr_{}, shiftCb_{}, shiftCr_{};
    double chromaScale_ = 1;  // about the shot's neutral
    std::array<double, 3> gains_{1, 1, 1};  // the look read from the reference alone, on R, G, B
};

}  // namespace tonalith::cli
