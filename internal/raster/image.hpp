// Raster images: the decoder's output and the resampler's input and output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/checked.hpp"
#include "base/memory.hpp"

namespace ostrel::raster {

enum class Kind : uint8_t {
  Gray8,           // 1 sample: 0 black .. 255 white
  Gray16,          // 1 sample: 0 black .. 65535 white
  Paletted,        // 1 byte: index into `palette`
  Rgba8Premul,     // R, G, B, A bytes, colour premultiplied by alpha
  Rgba16Premul,    // R, G, B, A 16-bit, premultiplied
  Rgba8Straight,   // R, G, B, A bytes, colour not premultiplied
  Rgba16Straight,  // R, G, B, A 16-bit, not premultiplied
  Cmyk8,           // C, M, Y, K bytes
};

// Samples per pixel of a kind (1 or 4).
constexpr size_t channels(Kind kind) {
  switch (kind) {
    case Kind::Gray8:
    case Kind::Gray16:
    case Kind::Paletted:
      return 1;
    default:
      return 4;
  }
}

// True for kinds whose samples are 16-bit (stored in Image::pix16).
constexpr bool isSixteenBit(Kind kind) {
  return kind == Kind::Gray16 || kind == Kind::Rgba16Premul || kind == Kind::Rgba16Straight;
}

// An 8-bit colour with alpha.
struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};

struct Color16 {
  uint16_t r = 0, g = 0, b = 0, a = 0xFFFF;
  bool operator==(const Color16&) const = default;
};

// Pixels are row-major from the top-left, rows packed without padding:
// sample (x, y, c) is at index (y * width + x) * channels(kind) + c of
// pix8 (8-bit kinds, Paletted included) or pix16 (16-bit kinds, native
// byte order). Only the vector matching the kind is used.
struct Image {
  Kind kind = Kind::Gray8;
  uint32_t width = 0;
  uint32_t height = 0;
  // Paletted only. Entries [0, paletteSize) come from the file; the rest are
  // opaque black, so every 8-bit index has a colour.
  std::array<Color16, 256> palette{};
  uint16_t paletteSize = 0;
  std::vector<uint8_t> pix8;
  std::vector<uint16_t> pix16;

  bool empty() const { return width == 0 || height == 0; }
  size_t samplesPerRow() const { return size_t{width} * channels(kind); }
  // True when the vector matching the kind holds exactly width x height
  // pixels, so that readers may index it freely.
  bool pixelsMatchSize() const {
    const auto samples = checkedMul(uint64_t{width} * height, channels(kind));
    return samples && *samples == (isSixteenBit(kind) ? pix16.size() : pix8.size());
  }

  // Sizes the vector matching the kind to width x height pixels, zeroed.
  // A large one is prepared for writing (prepareToWrite) before it is first
  // touched: page by page, faulting it in costs more than filling it.
  void allocatePixels() {
    const size_t samples = size_t{width} * height * channels(kind);
    if (isSixteenBit(kind)) {
      allocate(pix16, samples);
    } else {
      allocate(pix8, samples);
    }
  }

 private:
  template <typename T>
  static void allocate(std::vector<T>& v, size_t count) {
    v.reserve(count);
    prepareToWrite(v.data(), count * sizeof(T));
    v.resize(count);
  }
};

}  // namespace ostrel::raster
