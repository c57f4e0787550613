/*
 * Turns a run of pixels from one row of an image into the samples the filter and compositing work
 * on. The two loaders locate the run in the vector for the image's kind, then copy it or convert
 * it through the helpers for alpha and ink. They check no bounds and report no errors, so
 * checkImage has to succeed first and the caller must keep the run inside the row.
 */
#include "base/error.hpp"
#include "raster/image.hpp"
#include "raster/pixels.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ostrel::raster {

Result<void> checkImage(const Image& image) {
  if (!image.pixelsMatchSize()) return fail("raster pixels do not match its size");
  return {};
}

namespace {

// Straight RGBA to premultiplied: each colour c becomes floor(c * a / max).
template <typename Sample>
void premultiply(const Sample* in, size_t count, Sample* out) {
  constexpr uint32_t kMax = std::numeric_limits<Sample>::max();
  for (size_t i = 0; i < count; ++i, in += 4, out += 4) {
    const uint32_t a = in[3];
    // The product fits 32 bits even at 16-bit depth, as 65535 * 65535 is below 2^32. At 8 bits,
    // colour 200 with alpha 128 gives 25600 / 255, stored as 100.
    for (size_t c = 0; c < 3; ++c) out[c] = static_cast<Sample>(in[c] * a / kMax);
    out[3] = static_cast<Sample>(a);
  }
}

// CMYK ink and black to 16-bit light:
// floor((65535 - 257 ink) * (65535 - 257 black) / 65535).
uint16_t inkToLight(uint8_t ink, uint8_t black) {
  // 257 * 255 is 65535, so full ink leaves exactly 0 and the subtraction cannot wrap. Ink 128
  // without black gives 32639.
  const uint32_t paper = 65535 - 257u * ink;
  const uint32_t light = 65535 - 257u * black;
  return static_cast<uint16_t>(paper * light / 65535);
}

}  // namespace

void loadRow8(const Image& image, size_t y, size_t x, size_t count, uint8_t* out) {
  const size_t chans = channels(image.kind);
  const uint8_t* in = image.pix8.data() + (y * image.width + x) * chans;
  switch (image.kind) {
    case Kind::Gray8:
    case Kind::Rgba8Premul:
      std::copy(in, in + count * chans, out);
      return;
    case Kind::Rgba8Straight:
      premultiply(in, count, out);
      return;
    // Other kinds leave `out` unwritten.
    default:
      return;
  }
}

void loadRow16(const Image& image, size_t y, size_t x, size_t count, uint16_t* out) {
  const size_t first = (y * image.width + x) * channels(image.kind);
  switch (image.kind) {
    case Kind::Gray16:
    case Kind::Rgba16Premul: {
      const uint16_t* in = image.pix16.data() + first;
      std::copy(in, in + count * channels(image.kind), out);
      return;
    }
    case Kind::Rgba16Straight:
      premultiply(image.pix16.data() + first, count, out);
      return;
    case Kind::Paletted: {
      const uint8_t* in = image.pix8.data() + first;
      // One index byte expands to four samples, so `out` needs room for 4 * count.
      for (size_t i = 0; i < count; ++i, out += 4) {
        const uint8_t index = in[i];
        // Entries are opaque; an index past the file's table is black.
        Color16 c = index < image.paletteSize ? image.palette[index] : Color16{};
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        // Alpha is set here and not taken from c.a.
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
