#include "raster/pixels.hpp"

#include <algorithm>

#include "base/checked.hpp"

namespace ostrel::raster {

Result<void> checkImage(const Image& image) {
  auto samples = checkedMul(uint64_t{image.width} * image.height, channels(image.kind));
  const bool wide = isSixteenBit(image.kind);
  const size_t have = wide ? image.pix16.size() : image.pix8.size();
  if (!samples || have < *samples) return fail("raster pixels do not match its size");
  return {};
}

void loadRow8(const Image& image, size_t y, size_t x, size_t count, uint8_t* out) {
  const size_t chans = channels(image.kind);
  const uint8_t* in = image.pix8.data() + (y * image.width + x) * chans;
  switch (image.kind) {
    case Kind::Gray8:
    case Kind::Rgba8Premul:
      std::copy(in, in + count * chans, out);
      return;
    case Kind::Rgba8Straight:
      for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const unsigned a = in[3];
        out[0] = static_cast<uint8_t>(in[0] * a / 255);
        out[1] = static_cast<uint8_t>(in[1] * a / 255);
        out[2] = static_cast<uint8_t>(in[2] * a / 255);
        out[3] = static_cast<uint8_t>(a);
      }
      return;
    default:
      return;
  }
}

namespace {

uint16_t inkToLight(uint8_t ink, uint8_t black) {
  const uint32_t paper = 65535 - 257u * ink;
  const uint32_t light = 65535 - 257u * black;
  return static_cast<uint16_t>(paper * light / 65535);
}

}  // namespace

void loadRow16(const Image& image, size_t y, size_t x, size_t count, uint16_t* out) {
  const size_t first = (y * image.width + x) * channels(image.kind);
  switch (image.kind) {
    case Kind::Gray16:
    case Kind::Rgba16Premul: {
      const uint16_t* in = image.pix16.data() + first;
      std::copy(in, in + count * channels(image.kind), out);
      return;
    }
    case Kind::Rgba16Straight: {
      const uint16_t* in = image.pix16.data() + first;
      for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const uint32_t a = in[3];
        out[0] = static_cast<uint16_t>(in[0] * a / 65535);
        out[1] = static_cast<uint16_t>(in[1] * a / 65535);
        out[2] = static_cast<uint16_t>(in[2] * a / 65535);
        out[3] = static_cast<uint16_t>(a);
      }
      return;
    }
    case Kind::Paletted: {
      const uint8_t* in = image.pix8.data() + first;
      for (size_t i = 0; i < count; ++i, out += 4) {
        const uint8_t index = in[i];
        // Entries are opaque; an index past the file's table is black.
        Color16 c = index < image.paletteSize ? image.palette[index] : Color16{};
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = 65535;
      }
      return;
    }
    case Kind::Cmyk8: {
      const uint8_t* in = image.pix8.data() + first;
      for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
        out[0] = inkToLight(in[0], in[3]);
        out[1] = inkToLight(in[1], in[3]);
        out[2] = inkToLight(in[2], in[3]);
        out[3] = 65535;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace ostrel::raster
