#include "raster/compose.hpp"

#include <algorithm>
#include <vector>

#include "base/checked.hpp"
#include "base/memory.hpp"
#include "raster/pixels.hpp"

namespace ostrel::raster {

Result<Image> MakeCanvas(int64_t width, int64_t height, Rgba8 color) {
  if (width < 1 || height < 1) return fail("canvas size must be positive");
  if (width > UINT32_MAX || height > UINT32_MAX ||
      !checkedMul(static_cast<uint64_t>(width) * 4, static_cast<uint64_t>(height))) {
    return fail(ErrorKind::TooLarge, "canvas size out of range");
  }
  return guardAllocation([&]() -> Result<Image> {
    Image canvas;
    canvas.kind = Kind::Rgba8Premul;
    canvas.width = static_cast<uint32_t>(width);
    canvas.height = static_cast<uint32_t>(height);
    std::vector<uint8_t> row(canvas.samplesPerRow());
    for (size_t x = 0; x < canvas.width; ++x) {
      row[4 * x] = color.r;
      row[4 * x + 1] = color.g;
      row[4 * x + 2] = color.b;
      row[4 * x + 3] = color.a;
    }
    canvas.pix8.reserve(row.size() * canvas.height);
    adviseHugePages(canvas.pix8.data(), canvas.pix8.capacity());
    for (size_t y = 0; y < canvas.height; ++y)
      canvas.pix8.insert(canvas.pix8.end(), row.begin(), row.end());
    return canvas;
  });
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

// 8-bit working samples: opaque pixels are copied, which is what the
// formula gives for them (255 * 257 v / 65535 = v).
void blend8(const uint8_t* src, size_t chans, size_t count, uint8_t* dst) {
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

void blend16(const uint16_t* src, size_t chans, size_t count, uint8_t* dst) {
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

}  // namespace

Result<void> DrawOver(Image& canvas, const Image& image, int64_t x, int64_t y) {
  if (canvas.kind != Kind::Rgba8Premul) return fail("canvas must be 8-bit premultiplied RGBA");
  TRY(checkImage(canvas));
  TRY(checkImage(image));
  const int64_t cw = canvas.width, ch = canvas.height;
  // x < cw and y < ch keep x + width and y + height far from overflow.
  if (image.empty() || x >= cw || y >= ch) return {};
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + image.width, cw);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + image.height, ch);
  if (x0 >= x1 || y0 >= y1) return {};
  const size_t count = static_cast<size_t>(x1 - x0);
  const size_t chans = workingChannels(image.kind);
  return guardAllocation([&]() -> Result<void> {
    if (worksAtEightBits(image.kind)) {
      std::vector<uint8_t> row(count * chans);
      for (int64_t cy = y0; cy < y1; ++cy) {
        loadRow8(image, static_cast<size_t>(cy - y), static_cast<size_t>(x0 - x), count,
                 row.data());
        blend8(row.data(), chans, count, canvas.pix8.data() + (cy * cw + x0) * 4);
      }
    } else {
      std::vector<uint16_t> row(count * chans);
      for (int64_t cy = y0; cy < y1; ++cy) {
        loadRow16(image, static_cast<size_t>(cy - y), static_cast<size_t>(x0 - x), count,
                  row.data());
        blend16(row.data(), chans, count, canvas.pix8.data() + (cy * cw + x0) * 4);
      }
    }
    return {};
  });
}

}  // namespace ostrel::raster
