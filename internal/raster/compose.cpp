#include "raster/compose.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "raster/image.hpp"
#include "raster/pixels.hpp"

namespace ostrel::raster {

Rect drawnArea(uint32_t canvasWidth, uint32_t canvasHeight, uint32_t width, uint32_t height,
               int64_t x, int64_t y) {
  // x < canvasWidth and y < canvasHeight keep x + width and y + height far
  // from overflow.
  if (width == 0 || height == 0 || x >= canvasWidth || y >= canvasHeight) return {};
  return Rect{std::max<int64_t>(x, 0), std::min<int64_t>(x + width, canvasWidth),
              std::max<int64_t>(y, 0), std::min<int64_t>(y + height, canvasHeight)};
}

void fillRow(Rgba8 color, size_t count, uint8_t* dst) {
  for (size_t x = 0; x < count; ++x, dst += 4) {
    dst[0] = color.r;
    dst[1] = color.g;
    dst[2] = color.b;
    dst[3] = color.a;
  }
}

namespace {

// One channel of source-over: source s and alpha a at 16 bits, canvas d at
// 8. The exact value (s * 65535 + 257 d * (65535 - a)) / (65535 * 257) is
// (255 s + d * (65535 - a)) / 65535 once both sides are divided by 257; its
// numerator fits 32 bits and the quotient never ends in exactly one half.
uint8_t over(uint32_t s, uint32_t a, uint32_t d) {
  const uint32_t num = 255 * s + d * (65535 - a);
  return static_cast<uint8_t>(std::min<uint32_t>(255, (num + 32767) / 65535));
}

}  // namespace

// 8-bit working samples: opaque pixels are copied, which is what the
// formula gives for them (255 * 257 v / 65535 = v).
void blendRow(const uint8_t* src, size_t chans, size_t count, uint8_t* dst) {
  for (size_t i = 0; i < count; ++i, dst += 4) {
    if (chans == 1) {
      dst[0] = dst[1] = dst[2] = src[i];
      dst[3] = 255;
      continue;
    }
    const uint8_t* s = src + 4 * i;
    if (s[3] == 255) {
      std::copy(s, s + 4, dst);
      continue;
    }
    const uint32_t a = 257u * s[3];
    for (int c = 0; c < 4; ++c) dst[c] = over(257u * s[c], a, dst[c]);
  }
}

void blendRow(const uint16_t* src, size_t chans, size_t count, uint8_t* dst) {
  for (size_t i = 0; i < count; ++i, dst += 4) {
    if (chans == 1) {
      dst[0] = dst[1] = dst[2] = over(src[i], 65535, 0);
      dst[3] = 255;
      continue;
    }
    const uint16_t* s = src + 4 * i;
    for (int c = 0; c < 4; ++c) dst[c] = over(s[c], s[3], dst[c]);
  }
}

void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint8_t* scratch,
                 uint8_t* dst) {
  loadRow8(image, y, x, count, scratch);
  blendRow(scratch, workingChannels(image.kind), count, dst);
}

void drawRowOver(const Image& image, size_t y, size_t x, size_t count, uint16_t* scratch,
                 uint8_t* dst) {
  loadRow16(image, y, x, count, scratch);
  blendRow(scratch, workingChannels(image.kind), count, dst);
}

}  // namespace ostrel::raster
