#include "tiff/pixels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/error.hpp"
#include "raster/image.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"
#include "tiff/ycbcr.hpp"

namespace ostrel::tiff {
namespace {

using raster::Kind;

// Sample `i` of a row of 1-bit samples, most significant bit first.
inline unsigned bitAt(const uint8_t* row, uint64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1u; }

// Luma with the weights 0.299, 0.587 and 0.114 exactly, rounded half up; the
// weights sum to 1, so gray stays gray.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// 1-bit samples to bytes: a set bit gives `on`, a clear one `off`. With one
// sample a pixel, whole input bytes go through `expand`, eight output bytes
// for each input byte.
void placeBits(uint8_t* dst, const uint8_t* row, uint32_t cols, uint32_t stride, uint8_t on, uint8_t off,
               const std::array<uint64_t, 256>& expand) {
  if (stride == 1) {
    uint32_t i = 0;
    for (; i + 8 <= cols; i += 8) std::memcpy(dst + i, &expand[row[i >> 3]], 8);
    for (; i < cols; ++i) dst[i] = bitAt(row, i) ? on : off;
  } else {
    for (uint32_t i = 0; i < cols; ++i) dst[i] = bitAt(row, uint64_t{i} * stride) ? on : off;
  }
}

void placeBytes(uint8_t* dst, const uint8_t* row, uint32_t cols, uint32_t stride, uint8_t flip) {
  if (stride == 1 && flip == 0) {
    std::memmove(dst, row, cols);
    return;
  }
  for (uint32_t i = 0; i < cols; ++i) dst[i] = row[size_t{i} * stride] ^ flip;
}

template <bool Big>
void placeWords(uint16_t* dst, const uint8_t* row, uint32_t cols, uint32_t stride, uint16_t flip) {
  for (uint32_t i = 0; i < cols; ++i) dst[i] = load16<Big>(row + 2 * size_t{i} * stride) ^ flip;
}

// Chunky RGB(A) or CMYK: the first `take` samples of every pixel of
// `stride` samples to four channels, alpha filled in when take is 3.
void placeQuads8(uint8_t* dst, const uint8_t* row, uint32_t cols, uint32_t stride, uint32_t take) {
  if (take == 4 && stride == 4) {
    std::memmove(dst, row, size_t{cols} * 4);
    return;
  }
  uint32_t i = 0;
  if (take == 3 && stride == 3 && std::endian::native == std::endian::little) {
    // Four bytes at a time, the fourth replaced by opaque alpha; the last
    // pixel goes alone so as not to read past the row.
    for (; i + 1 < cols; ++i) {
      uint32_t v;
      std::memcpy(&v, row + 3 * size_t{i}, 4);
      v |= 0xFF000000u;
      std::memcpy(dst + 4 * size_t{i}, &v, 4);
    }
  }
  for (; i < cols; ++i) {
    const uint8_t* p = row + size_t{i} * stride;
    uint8_t* q = dst + 4 * size_t{i};
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = take == 4 ? p[3] : 0xFF;
  }
}

template <bool Big>
void placeQuads16(uint16_t* dst, const uint8_t* row, uint32_t cols, uint32_t stride, uint32_t take) {
  for (uint32_t i = 0; i < cols; ++i, dst += 4, row += 2 * size_t{stride}) {
    dst[0] = load16<Big>(row);
    dst[1] = load16<Big>(row + 2);
    dst[2] = load16<Big>(row + 4);
    dst[3] = take == 4 ? load16<Big>(row + 6) : 0xFFFF;
  }
}

// One plane of a planar image into channel `c` of four.
void placePlane8(uint8_t* dst, const uint8_t* row, uint32_t cols, uint32_t c, bool fillAlpha) {
  for (uint32_t i = 0; i < cols; ++i) {
    dst[4 * size_t{i} + c] = row[i];
    if (fillAlpha) dst[4 * size_t{i} + 3] = 0xFF;
  }
}

template <bool Big>
void placePlane16(uint16_t* dst, const uint8_t* row, uint32_t cols, uint32_t c, bool fillAlpha) {
  for (uint32_t i = 0; i < cols; ++i) {
    dst[4 * size_t{i} + c] = load16<Big>(row + 2 * size_t{i});
    if (fillAlpha) dst[4 * size_t{i} + 3] = 0xFFFF;
  }
}

// One image row of chunky YCbCr from a row of data units of H luma samples
// across: `cols` pixels, the row's luma samples at `lumaAt` in each unit and
// the unit's Cb and Cr at `chromaAt`. Each unit is read whole before its
// pixels are written, as placing in place requires.
template <uint32_t H>
void placeUnitsRow(uint8_t* dst, const uint8_t* units, uint32_t cols, size_t unitBytes, size_t lumaAt,
                   size_t chromaAt, const YCbCrToRgb& t) {
  for (uint32_t x = 0; x < cols; x += H, units += unitBytes, dst += 4 * H) {
    const YCbCrToRgb::Chroma c = t.chroma(units[chromaAt], units[chromaAt + 1]);
    const uint32_t n = std::min(H, cols - x);
    for (uint32_t k = 0; k < n; ++k) t.toRgba(units[lumaAt + k], c, dst + 4 * k);
  }
}

// Planar YCbCr, its three planes placed in the first three channels: each
// pixel to RGB with opaque alpha.
void convertPlanes(uint8_t* dst, uint32_t cols, const YCbCrToRgb& t) {
  for (uint32_t i = 0; i < cols; ++i, dst += 4) t.toRgba(dst[0], t.chroma(dst[1], dst[2]), dst);
}

}  // namespace

// What a row converter needs besides the row: fixed for a block.
struct RowArgs {
  uint32_t cols = 0;
  uint32_t stride = 0;   // samples a pixel in the block
  uint32_t plane = 0;    // the block's plane, for planar data
  uint32_t take = 0;     // samples taken of each pixel, for chunky RGB(A) and CMYK
  uint16_t flip = 0;     // XORed into gray samples (WhiteIsZero)
  bool fillAlpha = false;
  uint8_t on = 0xFF, off = 0;  // 1-bit samples
  bool fullPalette = false;
  const std::array<uint64_t, 256>* expand = nullptr;
  const YCbCrToRgb* ycbcr = nullptr;  // planar YCbCr, converted once its last plane is in
};

namespace {

using RowConverter = Placer::RowConverter;

bool bitsRow(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placeBits(dst, row, a.cols, a.stride, a.on, a.off, *a.expand);
  return true;
}

bool bytesRow(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placeBytes(dst, row, a.cols, a.stride, static_cast<uint8_t>(a.flip));
  return true;
}

template <bool Big>
bool wordsRow(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placeWords<Big>(reinterpret_cast<uint16_t*>(dst), row, a.cols, a.stride, a.flip);
  return true;
}

// An index past 255 has no entry; 255 draws as opaque black as long as the
// table has fewer than 256 entries.
template <bool Big>
bool paletteWordsRow(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  for (uint32_t i = 0; i < a.cols; ++i) {
    const uint16_t v = load16<Big>(row + 2 * size_t{i} * a.stride);
    if (v > 0xFF && a.fullPalette) return false;
    dst[i] = static_cast<uint8_t>(v > 0xFF ? 0xFF : v);
  }
  return true;
}

bool quads8Row(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placeQuads8(dst, row, a.cols, a.stride, a.take);
  return true;
}

bool plane8Row(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placePlane8(dst, row, a.cols, a.plane, a.fillAlpha);
  if (a.ycbcr != nullptr) convertPlanes(dst, a.cols, *a.ycbcr);
  return true;
}

template <bool Big>
bool quads16Row(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placeQuads16<Big>(reinterpret_cast<uint16_t*>(dst), row, a.cols, a.stride, a.stride);
  return true;
}

template <bool Big>
bool plane16Row(const RowArgs& a, uint8_t* dst, const uint8_t* row) {
  placePlane16<Big>(reinterpret_cast<uint16_t*>(dst), row, a.cols, a.plane, a.fillAlpha);
  return true;
}

// The converter for rows of `l`, picked once: by kind, depth, byte order
// and planar configuration.
RowConverter converterFor(const ImageLayout& l) {
  const bool big = l.bigEndian;
  switch (l.kind) {
    case Kind::Gray8:
      return l.depth == 1 ? bitsRow : bytesRow;
    case Kind::Gray16:
      return big ? wordsRow<true> : wordsRow<false>;
    case Kind::Paletted:
      if (l.depth == 1) return bitsRow;
      if (l.depth == 8) return bytesRow;
      return big ? paletteWordsRow<true> : paletteWordsRow<false>;
    case Kind::Cmyk8:
    case Kind::Rgba8Premul:
    case Kind::Rgba8Straight:
      return l.planar ? plane8Row : quads8Row;
    case Kind::Rgba16Premul:
    case Kind::Rgba16Straight:
      if (l.planar) return big ? plane16Row<true> : plane16Row<false>;
      return big ? quads16Row<true> : quads16Row<false>;
  }
  return bytesRow;
}

}  // namespace

Placer::Placer(const ImageLayout& layout) : layout_(layout), converter_(converterFor(layout)) {
  if (layout.depth == 1) {
    const bool palette = layout.kind == Kind::Paletted;
    const bool whiteIsZero = layout.photometric == Photometric::WhiteIsZero;
    bitOn_ = palette ? 1 : (whiteIsZero ? 0 : 0xFF);
    bitOff_ = palette ? 0 : (whiteIsZero ? 0xFF : 0);
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint8_t bytes[8];
      for (unsigned k = 0; k < 8; ++k) bytes[k] = (byte & (0x80u >> k)) ? bitOn_ : bitOff_;
      std::memcpy(&bitsToBytes_[byte], bytes, 8);
    }
  }
}

Result<void> Placer::place(const BlockPlace& b, const uint8_t* rows, size_t rowBytes) {
  const ImageLayout& l = layout_;
  OSTREL_DCHECK(target_ != nullptr && b.y0 >= top_ && uint64_t{b.y0 - top_} + b.rows <= target_->height);
  OSTREL_DCHECK(uint64_t{b.x0} + b.cols <= l.width);
  if (l.ycbcrSamples && !l.planar) {
    placeYCbCr(b, rows, rowBytes);
    return {};
  }
  const bool whiteIsZero = l.photometric == Photometric::WhiteIsZero;
  RowArgs a;
  a.cols = b.cols;
  a.stride = l.samplesInBlock();
  a.plane = b.plane;
  a.take = l.kind == Kind::Cmyk8 ? 4 : a.stride;
  a.flip = !whiteIsZero || l.kind == Kind::Paletted ? 0 : (raster::isSixteenBit(l.kind) ? 0xFFFF : 0xFF);
  a.fillAlpha = b.plane == 0 && l.samplesPerPixel == 3;
  a.on = bitOn_;
  a.off = bitOff_;
  a.fullPalette = l.paletteSize == 256;
  a.expand = &bitsToBytes_;
  a.ycbcr = l.planar && l.ycbcrSamples && b.plane == 2 ? &l.ycbcr : nullptr;
  const RowConverter convert = converter_;
  const size_t sampleBytes = raster::isSixteenBit(l.kind) ? 2 : 1;
  const size_t targetRow = size_t{l.width} * raster::channels(l.kind) * sampleBytes;
  uint8_t* dst = (sampleBytes == 2 ? reinterpret_cast<uint8_t*>(target_->pix16.data()) : target_->pix8.data()) +
                 size_t{b.y0 - top_} * targetRow + size_t{b.x0} * raster::channels(l.kind) * sampleBytes;
  for (uint32_t y = 0; y < b.rows; ++y, dst += targetRow) {
    if (!convert(a, dst, rows + y * rowBytes)) return fail("palette index past a full colour table");
  }
  return {};
}

void Placer::placeYCbCr(const BlockPlace& b, const uint8_t* rows, size_t rowBytes) {
  const ImageLayout& l = layout_;
  const uint32_t across = l.unitColumns;
  const uint32_t down = l.rowsPerStoredRow;
  const size_t unitBytes = size_t{across} * down + 2;
  const auto placeRow = across == 1 ? placeUnitsRow<1> : across == 2 ? placeUnitsRow<2> : placeUnitsRow<4>;
  for (uint32_t y = b.y0; y - b.y0 < b.rows; ++y) {
    // Blocks start on whole units, so row y is row y % down of its units.
    const uint8_t* units = rows + size_t{y / down - b.y0 / down} * rowBytes;
    uint8_t* dst = target_->pix8.data() + (size_t{y - top_} * l.width + b.x0) * 4;
    placeRow(dst, units, b.cols, unitBytes, size_t{y % down} * across, unitBytes - 2, l.ycbcr);
  }
}

uint8_t Placer::nearestEntry(uint16_t r, uint16_t g, uint16_t b) {
  // Summed squared differences of R, G, B and A; alpha is opaque on both
  // sides. The first of equally near entries wins; an empty table gives 0,
  // which has no entry and so draws as opaque black.
  uint8_t best = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (uint32_t i = 0; i < layout_.paletteSize; ++i) {
    const raster::Color16& e = layout_.palette[i];
    const int64_t dr = int64_t{e.r} - r;
    const int64_t dg = int64_t{e.g} - g;
    const int64_t db = int64_t{e.b} - b;
    const uint64_t distance = static_cast<uint64_t>(dr * dr + dg * dg + db * db);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint8_t>(i);
    }
  }
  return best;
}

uint8_t Placer::nearestToColor(uint8_t r, uint8_t g, uint8_t b) {
  // Each distinct colour is searched once, so a noisy image costs at most
  // one table search per possible colour.
  const uint32_t key = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  if (const int known = colorNearest_.find(key); known >= 0) return static_cast<uint8_t>(known);
  const uint8_t entry =
      nearestEntry(static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257), static_cast<uint16_t>(b * 257));
  colorNearest_.add(key, entry);
  return entry;
}

namespace {

constexpr uint32_t kColorUsed = uint32_t{1} << 24;
constexpr size_t kColorsFirst = 64;  // slots of the first table
// Past this many colours the flat table's 2 MiB of known bits cost less
// than a hundredth of the searches that found them.
constexpr size_t kColorsFlat = size_t{1} << 17;

}  // namespace

int ColorMemo::find(uint32_t color) const {
  if (!flat_.empty()) {
    return (flatKnown_[color >> 6] >> (color & 63)) & 1 ? flat_[color] : -1;
  }
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  const uint32_t want = color | kColorUsed;
  for (size_t i = (color * 0x9E3779B1u) >> shift_;; i = (i + 1) & mask) {
    if (slots_[i] == want) return entries_[i];
    if (slots_[i] == 0) return -1;
  }
}

void ColorMemo::add(uint32_t color, uint8_t entry) {
  if (flat_.empty()) {
    if (count_ + 1 > kColorsFlat) {
      goFlat();
    } else {
      // At most half full, so a search meets a free slot soon.
      if (2 * (count_ + 1) > slots_.size()) grow();
      const size_t mask = slots_.size() - 1;
      size_t i = (color * 0x9E3779B1u) >> shift_;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = color | kColorUsed;
      entries_[i] = entry;
      ++count_;
      return;
    }
  }
  flat_[color] = entry;
  flatKnown_[color >> 6] |= uint64_t{1} << (color & 63);
}

void ColorMemo::grow() {
  const size_t size = slots_.empty() ? kColorsFirst : 2 * slots_.size();
  std::vector<uint32_t> slots(size, 0);
  std::vector<uint8_t> entries(size);
  const unsigned shift = 32 - static_cast<unsigned>(std::countr_zero(size));
  for (size_t j = 0; j < slots_.size(); ++j) {
    if (slots_[j] == 0) continue;
    size_t i = ((slots_[j] & (kColorUsed - 1)) * 0x9E3779B1u) >> shift;
    while (slots[i] != 0) i = (i + 1) & (size - 1);
    slots[i] = slots_[j];
    entries[i] = entries_[j];
  }
  slots_ = std::move(slots);
  entries_ = std::move(entries);
  shift_ = shift;
}

void ColorMemo::goFlat() {
  ByteBuffer flat;
  flat.allocate(size_t{1} << 24);
  std::vector<uint64_t> known((size_t{1} << 24) / 64, 0);
  for (size_t j = 0; j < slots_.size(); ++j) {
    if (slots_[j] == 0) continue;
    const uint32_t color = slots_[j] & (kColorUsed - 1);
    flat[color] = entries_[j];
    known[color >> 6] |= uint64_t{1} << (color & 63);
  }
  flat_ = std::move(flat);
  flatKnown_ = std::move(known);
  slots_ = {};
  entries_ = {};
}

std::array<JpegColor, 5> JpegColorsFor(const ImageLayout& layout) {
  std::array<JpegColor, 5> colors{};
  switch (layout.photometric) {
    case Photometric::WhiteIsZero:
    case Photometric::BlackIsZero:
    case Photometric::Palette:
      // Colour is taken to gray by luma, or to the nearest table entry.
      colors[1] = JpegColor::Gray;
      colors[3] = JpegColor::YCbCr;
      break;
    case Photometric::Rgb:
      if (layout.samplesPerPixel == 3) {
        colors[3] = JpegColor::Rgb;
      } else {
        colors[4] = JpegColor::Rgba;
      }
      break;
    case Photometric::Separated:
      colors[4] = JpegColor::Cmyk;
      break;
    case Photometric::YCbCr:
      colors[3] = JpegColor::YCbCr;
      break;
  }
  return colors;
}

std::span<uint8_t> Placer::jpegDirectTarget(const BlockPlace& b, JpegColor color) {
  const ImageLayout& l = layout_;
  bool samePixels = false;
  switch (l.kind) {
    case Kind::Gray8:
      samePixels = color == JpegColor::Gray;
      break;
    case Kind::Cmyk8:
      samePixels = color == JpegColor::Cmyk;
      break;
    case Kind::Rgba8Premul:
    case Kind::Rgba8Straight:
      samePixels = color == JpegColor::Rgb || color == JpegColor::YCbCr || color == JpegColor::Rgba;
      break;
    default:
      break;
  }
  // Every row a stream gives is blockWidth pixels long; only the rows inside
  // the image are decoded.
  if (!samePixels || uint64_t{b.x0} + l.blockWidth > l.width) return {};
  return std::span(target_->pix8).subspan((size_t{b.y0 - top_} * l.width + b.x0) * raster::channels(l.kind));
}

void Placer::placeJpeg(const BlockPlace& b, const uint8_t* rows, JpegColor color) {
  const ImageLayout& l = layout_;
  const uint32_t bytes = JpegPixelBytes(color);
  const size_t rowBytes = size_t{l.blockWidth} * bytes;
  const size_t channels = raster::channels(l.kind);
  if (l.kind == Kind::Paletted && bytes == 1 && grayNearest_.empty()) {
    grayNearest_.resize(256);
    for (uint32_t v = 0; v < 256; ++v) {
      grayNearest_[v] = nearestEntry(static_cast<uint16_t>(v * 257), static_cast<uint16_t>(v * 257),
                                     static_cast<uint16_t>(v * 257));
    }
  }
  for (uint32_t y = 0; y < b.rows; ++y) {
    const uint8_t* src = rows + y * rowBytes;
    const size_t at = ((size_t{b.y0 - top_} + y) * l.width + b.x0) * channels;
    switch (l.kind) {
      case Kind::Gray8: {
        uint8_t* dst = target_->pix8.data() + at;
        if (bytes == 1) {
          std::memcpy(dst, src, b.cols);
        } else {
          for (uint32_t i = 0; i < b.cols; ++i, src += 4) {
            dst[i] = static_cast<uint8_t>(luma(src[0], src[1], src[2]));
          }
        }
        break;
      }
      case Kind::Gray16: {
        uint16_t* dst = target_->pix16.data() + at;
        if (bytes == 1) {
          for (uint32_t i = 0; i < b.cols; ++i) dst[i] = static_cast<uint16_t>(src[i] * 257);
        } else {
          for (uint32_t i = 0; i < b.cols; ++i, src += 4) {
            dst[i] = static_cast<uint16_t>(luma(src[0] * 257u, src[1] * 257u, src[2] * 257u));
          }
        }
        break;
      }
      case Kind::Paletted: {
        uint8_t* dst = target_->pix8.data() + at;
        if (bytes == 1) {
          for (uint32_t i = 0; i < b.cols; ++i) dst[i] = grayNearest_[src[i]];
        } else {
          for (uint32_t i = 0; i < b.cols; ++i, src += 4) dst[i] = nearestToColor(src[0], src[1], src[2]);
        }
        break;
      }
      case Kind::Rgba8Premul:
      case Kind::Rgba8Straight:
      case Kind::Cmyk8:
        std::memcpy(target_->pix8.data() + at, src, size_t{b.cols} * 4);
        break;
      case Kind::Rgba16Premul:
      case Kind::Rgba16Straight: {
        uint16_t* dst = target_->pix16.data() + at;
        for (size_t i = 0; i < size_t{b.cols} * 4; ++i) dst[i] = static_cast<uint16_t>(src[i] * 257);
        break;
      }
    }
  }
}

}  // namespace ostrel::tiff
