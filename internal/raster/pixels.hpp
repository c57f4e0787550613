// Reading any raster kind as the samples that enter the filter and the
// compositing: premultiplied colour, at 8 bits for the 8-bit gray and RGBA
// kinds and at 16 bits for the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::raster {

// True when a kind is filtered at 8 bits per sample.
constexpr bool worksAtEightBits(Kind kind) {
  return kind == Kind::Gray8 || kind == Kind::Rgba8Premul || kind == Kind::Rgba8Straight;
}

// Kind of a resampled raster: gray stays gray at its depth, every other kind
// becomes premultiplied RGBA at its working precision.
constexpr Kind scaledKind(Kind kind) {
  switch (kind) {
    case Kind::Gray8:
    case Kind::Gray16:
      return kind;
    case Kind::Rgba8Premul:
    case Kind::Rgba8Straight:
      return Kind::Rgba8Premul;
    default:
      return Kind::Rgba16Premul;
  }
}

// Samples per pixel after loading: 1 for gray, 4 (R, G, B, A) otherwise.
constexpr size_t workingChannels(Kind kind) { return channels(scaledKind(kind)); }

// Fails unless image.pixelsMatchSize().
Result<void> checkImage(const Image& image);

// Loads pixels [x, x + count) of row y as working samples (workingChannels
// per pixel). The 8-bit form takes Gray8, Rgba8Premul and Rgba8Straight (its
// colour made floor(c * a / 255)); the 16-bit form takes every other kind:
// Rgba16Straight colour made floor(c * a / 65535), a palette index its table
// entry (opaque; an index without an entry is opaque black), CMYK as
// R = floor((65535 - 257 C)(65535 - 257 K) / 65535) and so on, opaque.
void loadRow8(const Image& image, size_t y, size_t x, size_t count, uint8_t* out);
void loadRow16(const Image& image, size_t y, size_t x, size_t count, uint16_t* out);

}  // namespace ostrel::raster
