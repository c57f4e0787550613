// Canvases to encode and a plain reference of the filter choice; the PNG
// bytes are read back with the readers of support/png_reader.hpp.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "raster/image.hpp"
#include "support/memory_io.hpp"
#include "support/png_reader.hpp"

namespace ostrel::png::testing {

// Deterministic 32-bit generator (xorshift) for noise.
struct Noise {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// An opaque canvas that looks like a picture: a smooth gradient with a little
// noise, a flat band and a noisy patch, so that every filter type wins on
// some rows.
inline raster::Image pictureCanvas(uint32_t width, uint32_t height, uint32_t seed = 1) {
  raster::Image img;
  img.kind = raster::Kind::Rgba8Premul;
  img.width = width;
  img.height = height;
  img.pix8.resize(size_t{width} * height * 4);
  Noise noise{seed * 2654435761u + 1};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &img.pix8[(size_t{y} * width + x) * 4];
      const uint32_t n = noise.next();
      const uint32_t band = (y / 7) % 5;
      uint8_t r, g, b;
      if (band == 1) {  // flat
        r = 40, g = 90, b = 200;
      } else if (band == 3 && x % 11 < 5) {  // rough
        r = n & 0xFF, g = (n >> 8) & 0xFF, b = (n >> 16) & 0xFF;
      } else {  // gradient with light noise
        r = static_cast<uint8_t>(x * 3 + y + (n & 3));
        g = static_cast<uint8_t>(y * 2 + x / 2 + ((n >> 4) & 3));
        b = static_cast<uint8_t>((x + y) / 2 + band * 10);
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return img;
}

// The canvas's colour bytes as an opaque PNG stores them.
inline std::vector<uint8_t> rgbOf(const raster::Image& canvas) {
  std::vector<uint8_t> out;
  out.reserve(canvas.pix8.size() / 4 * 3);
  for (size_t i = 0; i < canvas.pix8.size(); i += 4) {
    out.insert(out.end(), &canvas.pix8[i], &canvas.pix8[i] + 3);
  }
  return out;
}

// The filtered stream written the plain way: every filter computed on its
// own with the textbook formulas, the winner picked in the order Up, Paeth,
// None, Sub, Average with strictly smaller sums replacing the best.
inline std::vector<uint8_t> referenceFiltered(const std::vector<uint8_t>& pixels, uint32_t width,
                                              uint32_t height, size_t bpp) {
  const size_t rowBytes = size_t{width} * bpp;
  std::vector<uint8_t> zero(rowBytes, 0), out;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = &pixels[y * rowBytes];
    const uint8_t* prior = y == 0 ? zero.data() : &pixels[(y - 1) * rowBytes];
    int bestType = -1;
    long bestScore = 0;
    std::vector<uint8_t> best;
    for (int type : {2, 4, 0, 1, 3}) {
      std::vector<uint8_t> line(rowBytes);
      long score = 0;
      for (size_t i = 0; i < rowBytes; ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
          }
          default: break;
        }
        line[i] = static_cast<uint8_t>(x - predicted);
        score += std::abs(static_cast<int8_t>(line[i]));
      }
      if (bestType < 0 || score < bestScore) {
        bestType = type;
        bestScore = score;
        best = line;
      }
    }
    out.push_back(static_cast<uint8_t>(bestType));
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

}  // namespace ostrel::png::testing
