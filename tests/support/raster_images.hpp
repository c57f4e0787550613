// Rasters for the raster and pipeline tests: uniform, random and natural-looking.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "raster/image.hpp"

namespace ostrel::raster::testing {

inline constexpr Kind kAllKinds[] = {Kind::Gray8,          Kind::Gray16,       Kind::Paletted,
                                     Kind::Rgba8Premul,    Kind::Rgba16Premul, Kind::Rgba8Straight,
                                     Kind::Rgba16Straight, Kind::Cmyk8};

inline Image blankImage(Kind kind, uint32_t width, uint32_t height) {
  Image image;
  image.kind = kind;
  image.width = width;
  image.height = height;
  const size_t samples = size_t{width} * height * channels(kind);
  if (isSixteenBit(kind)) {
    image.pix16.resize(samples);
  } else {
    image.pix8.resize(samples);
  }
  return image;
}

// Sets sample c of pixel (x, y); 8-bit kinds keep the low byte.
inline void setSample(Image& image, size_t x, size_t y, size_t c, uint16_t v) {
  const size_t i = (y * image.width + x) * channels(image.kind) + c;
  if (isSixteenBit(image.kind)) {
    image.pix16[i] = v;
  } else {
    image.pix8[i] = static_cast<uint8_t>(v);
  }
}

// Every pixel holds `pixel` (as many samples as the kind has).
inline Image uniformImage(Kind kind, uint32_t width, uint32_t height,
                          std::array<uint16_t, 4> pixel) {
  Image image = blankImage(kind, width, height);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < channels(kind); ++c) setSample(image, x, y, c, pixel[c]);
    }
  }
  return image;
}

// A palette of `size` entries with arbitrary colours.
inline void fillPalette(Image& image, uint16_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  image.paletteSize = size;
  for (size_t i = 0; i < size; ++i) {
    image.palette[i] = Color16{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()),
                               static_cast<uint16_t>(rng()), 0xFFFF};
  }
}

// Independent random samples: the hardest input for sums and clamping.
// Premultiplied kinds may hold colour above alpha, as hostile files do.
inline Image randomImage(Kind kind, uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  Image image = blankImage(kind, width, height);
  for (auto& v : image.pix8) v = static_cast<uint8_t>(rng());
  for (auto& v : image.pix16) v = static_cast<uint16_t>(rng());
  if (kind == Kind::Paletted) fillPalette(image, 200, seed);
  return image;
}

// Smooth shading, soft edges, a hard edge and mild noise, with alpha that
// varies slowly: what photos and drawings look like to a filter.
inline Image naturalImage(Kind kind, uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-0.03, 0.03);
  Image image = blankImage(kind, width, height);
  const double max = isSixteenBit(kind) ? 65535 : 255;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      std::array<double, 4> value{};
      for (size_t c = 0; c < 4; ++c) {
        value[c] = std::clamp(0.5 + 0.3 * std::sin(6 * u + 2.0 * c) * std::cos(4 * v - c) +
                                  (u + v > 1.0 ? 0.15 : -0.15) + noise(rng),
                              0.0, 1.0);
      }
      value[3] = 0.55 + 0.45 * std::cos(3 * u * v + 1);
      if (kind == Kind::Rgba8Premul || kind == Kind::Rgba16Premul) {
        for (size_t c = 0; c < 3; ++c) value[c] *= value[3];
      }
      for (size_t c = 0; c < channels(kind); ++c) {
        setSample(image, x, y, c, static_cast<uint16_t>(std::lround(value[c] * max)));
      }
    }
  }
  if (kind == Kind::Paletted) fillPalette(image, 256, seed);
  return image;
}

}  // namespace ostrel::raster::testing
