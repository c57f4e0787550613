// YCbCr samples to RGB, for images that store them outside JPEG streams
// (libjpeg converts those of a stream itself).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/error.hpp"

namespace ostrel::tiff {

// Conversion tables indexed by an 8-bit sample, with 16 fraction bits where
// a product is kept unrounded:
//   R = luma[Y] + crToR[Cr]
//   G = luma[Y] + ((cbToG[Cb] + crToG[Cr]) >> 16)
//   B = luma[Y] + cbToB[Cb]
// each clamped to [0, 255]. cbToG holds the rounding half.
struct YCbCrToRgb {
  std::array<int32_t, 256> luma{};
  std::array<int32_t, 256> crToR{};
  std::array<int32_t, 256> cbToB{};
  std::array<int32_t, 256> crToG{};
  std::array<int32_t, 256> cbToG{};

  // What one Cb, Cr pair adds to the luma of each of its pixels.
  struct Chroma {
    int32_t r, g, b;
  };
  Chroma chroma(uint8_t cb, uint8_t cr) const { return {crToR[cr], (cbToG[cb] + crToG[cr]) >> 16, cbToB[cb]}; }

  // Writes R, G, B and opaque alpha.
  void toRgba(uint8_t y, Chroma c, uint8_t* out) const {
    const int32_t l = luma[y];
    out[0] = static_cast<uint8_t>(std::clamp(l + c.r, 0, 255));
    out[1] = static_cast<uint8_t>(std::clamp(l + c.g, 0, 255));
    out[2] = static_cast<uint8_t>(std::clamp(l + c.b, 0, 255));
    out[3] = 0xFF;
  }
};

// JFIF's equations in libjpeg's own fixed-point arithmetic, so that samples
// stored as such convert exactly as those of a JPEG stream do.
YCbCrToRgb JfifYCbCr();

// libtiff's default YCbCrCoefficients and ReferenceBlackWhite.
inline constexpr std::array<float, 3> kDefaultLumaWeights = {0.299f, 0.587f, 0.114f};
inline constexpr std::array<float, 6> kDefaultReference = {0, 255, 128, 255, 128, 255};

// The equations of YCbCrCoefficients (luma weights of red, green and blue)
// and ReferenceBlackWhite (foot and head codes of Y, Cb and Cr) in libtiff's
// arithmetic, single-precision floats included, so that such files convert
// as libtiff converts them. Refused, as libtiff refuses them, for a green
// weight of 0 and for codes beyond +-(2^31 - 129).
Result<YCbCrToRgb> CustomYCbCr(const std::array<float, 3>& weights, const std::array<float, 6>& reference);

}  // namespace ostrel::tiff
