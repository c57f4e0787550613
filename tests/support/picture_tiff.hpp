// A synthetic picture stored as a TIFF preview in any layout the decoder
// reads: every raster kind, codec, block layout, byte order and planar
// configuration, from one formula for its samples, so that every lossless
// encoding of a picture decodes to the same pixels.
//
//   const std::vector<uint8_t> tiff =
//       buildTiff(Picture{.samples = 3, .photometric = kRgb},
//                 Encoding{.name = "lzw", .compression = kLzw, .rowsPerStrip = 8});
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"

namespace ostrel::testing {

enum TiffCompression : uint16_t {
  kNone = 1,
  kG3 = 3,
  kG4 = 4,
  kLzw = 5,
  kJpeg = 7,
  kDeflate = 8,
  kOldDeflate = 32946,
  kPackBits = 32773,
};

enum TiffPhotometric : uint16_t {
  kWhiteIsZero = 0,
  kBlackIsZero = 1,
  kRgb = 2,
  kPalette = 3,
  kCmyk = 5,
  kYcbcr = 6,
};

// A picture: its size and how its samples are described.
struct Picture {
  uint32_t width = 61;
  uint32_t height = 45;
  uint16_t depth = 8;
  uint16_t samples = 1;
  uint16_t photometric = kBlackIsZero;
  uint16_t extraSamples = 0;    // 0: no ExtraSamples tag; 1 associated, 2 unassociated alpha
  uint16_t paletteEntries = 0;  // ColorMap entries for a palette picture
};

// How a picture is stored.
struct Encoding {
  const char* name;
  uint16_t compression = kNone;
  bool predictor = false;
  uint32_t rowsPerStrip = 0;  // 0: one strip
  uint32_t tileWidth = 0;     // tiles when set
  uint32_t tileLength = 0;
  bool planar = false;
  bool bigEndian = false;
  bool lsbFirst = false;    // FillOrder 2
  bool jpegTables = false;  // abbreviated JPEG streams, tables in JPEGTables
  bool zip = false;         // for documents: a ZIP package instead of a single-stream document
};

inline uint32_t pictureNoise(uint32_t x, uint32_t y, uint32_t s) {
  uint32_t h = x * 73856093u ^ y * 19349663u ^ (s + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ h >> 15;
}

// Sample s of pixel (x, y), also for pixels past the image's edge (tiles
// hold some): gradients at a different angle for each sample, a disc with a
// hard edge where they invert, and a little noise, so that the filter rings
// and clamps. Alpha fades in from the left, with a transparent band and an
// opaque one; premultiplied colour is scaled by it.
inline uint32_t sampleValue(const Picture& p, uint32_t x, uint32_t y, uint32_t s) {
  const int64_t dx = int64_t{x} - p.width / 3, dy = int64_t{y} - p.height / 2;
  const bool disc = dx * dx + dy * dy <= int64_t{p.height} * p.height / 9;
  if (p.depth == 1) return (disc != (y < p.height / 2 && (x + y) / 5 % 2 == 0)) ? 1 : 0;
  if (p.photometric == kPalette) {
    // Every index of the table and some past it; 16-bit ones past 255.
    return (x * 4 + y * 7 + (disc ? 128 : 0)) % (p.depth == 16 ? 300 : 1u << p.depth);
  }
  const uint32_t max = p.depth == 8 ? 255 : 65535;
  const uint32_t gx = std::min(x, p.width - 1) * 1000 / std::max(p.width - 1, 1u);
  const uint32_t gy = std::min(y, p.height - 1) * 1000 / std::max(p.height - 1, 1u);
  const bool alpha = p.extraSamples != 0;
  auto alphaAt = [&] {
    if (x < p.width / 8) return 0u;
    if (y >= p.height * 3 / 4) return max;
    return gx * max / 1000;
  };
  if (alpha && s == 3) return alphaAt();
  const uint32_t clampS = std::min(s, 3u);
  int64_t v = (int64_t{gx} * (clampS + 1) + int64_t{gy} * (4 - clampS)) / 5;
  if (disc) v = 1000 - v;
  v = std::clamp<int64_t>(v + static_cast<int64_t>(pictureNoise(x, y, s) % 41) - 20, 0, 1000);
  uint32_t value = static_cast<uint32_t>(v * max / 1000);
  if (alpha && p.extraSamples == 1) value = static_cast<uint32_t>((uint64_t{value} * alphaAt() + max / 2) / max);
  return value;
}

// `rows` stored rows of `cols` pixels from (x0, y0): every sample of a pixel,
// or only sample `plane` (>= 0) of a planar picture.
inline std::vector<uint8_t> storedRows(const Picture& p, int plane, uint32_t x0, uint32_t y0, uint32_t cols,
                                       uint32_t rows, bool bigEndian) {
  const uint32_t perPixel = plane >= 0 ? 1 : p.samples;
  const size_t rowBytes = (size_t{cols} * perPixel * p.depth + 7) / 8;
  std::vector<uint8_t> out(rowBytes * rows, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = out.data() + y * rowBytes;
    for (uint32_t x = 0; x < cols; ++x) {
      for (uint32_t k = 0; k < perPixel; ++k) {
        const uint32_t v = sampleValue(p, x0 + x, y0 + y, plane >= 0 ? static_cast<uint32_t>(plane) : k);
        const size_t i = size_t{x} * perPixel + k;
        if (p.depth < 8) {
          const size_t bit = i * p.depth;
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - p.depth - bit % 8));
        } else if (p.depth == 8) {
          row[i] = static_cast<uint8_t>(v);
        } else {
          row[2 * i + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
          row[2 * i + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  return out;
}

// Where the JPEG stream of one block comes from: the block's picture,
// position and size, and whether its tables go apart.
using JpegBlockSource = std::function<JpegStreams(const Picture& p, uint32_t x0, uint32_t y0, uint32_t cols,
                                                  uint32_t rows, bool abbreviated)>;

// The JPEG stream of one block, made by the system's libjpeg from the
// picture's samples at 8 bits.
inline JpegStreams encodeJpegBlock(const Picture& p, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows,
                                   bool abbreviated) {
  Picture eight = p;
  eight.depth = 8;
  JpegParams params;
  params.width = cols;
  params.height = rows;
  params.components = p.samples;
  params.abbreviated = abbreviated;
  params.pixels = storedRows(eight, -1, x0, y0, cols, rows, false);
  if (p.samples == 1) {
    params.inColor = params.jpegColor = JCS_GRAYSCALE;
  } else if (p.samples == 4) {
    params.inColor = params.jpegColor = JCS_CMYK;
  } else {
    params.jpegColor = p.photometric == kRgb ? JCS_RGB : JCS_YCbCr;
  }
  return encodeJpeg(params);
}

// One block's stored bytes, predicted and compressed as `e` says (JPEG
// blocks come from a JpegBlockSource instead).
inline std::vector<uint8_t> encodeBlock(const Picture& p, const Encoding& e, std::vector<uint8_t> raw,
                                        size_t rowBytes, uint32_t cols, uint32_t rows) {
  if (e.predictor) applyPredictor(raw, rowBytes, rows, e.planar ? 1 : p.samples, p.depth, e.bigEndian);
  switch (e.compression) {
    case kPackBits:
      return encodePackBits(raw, rowBytes);
    case kLzw:
      return encodeLzw(raw);
    case kDeflate:
    case kOldDeflate:
      return encodeDeflate(raw);
    case kG3:
    case kG4:
      return encodeCcitt(raw, cols, rows, e.compression == kG3 ? CcittEncoding::Group3OneD : CcittEncoding::Group4,
                         e.lsbFirst);
    default:
      return raw;
  }
}

// The picture as a TIFF file stored as `e` says; JPEG blocks come from
// `jpeg`.
inline std::vector<uint8_t> buildTiff(const Picture& p, const Encoding& e,
                                      const JpegBlockSource& jpeg = encodeJpegBlock) {
  TiffBuilder b(e.bigEndian);
  b.add(kImageWidth, kLong, {p.width})
      .add(kImageLength, kLong, {p.height})
      .add(kBitsPerSample, kShort, std::vector<uint32_t>(p.samples, p.depth))
      .add(kCompression, kShort, {e.compression})
      .add(kPhotometric, kShort, {p.photometric});
  if (e.lsbFirst) b.add(kFillOrder, kShort, {2});
  b.add(kSamplesPerPixel, kShort, {p.samples});
  if (e.planar) b.add(kPlanarConfiguration, kShort, {2});
  if (e.predictor) b.add(kPredictor, kShort, {2});
  if (p.paletteEntries != 0) {
    std::vector<uint32_t> map(3 * size_t{p.paletteEntries});
    for (uint32_t i = 0; i < p.paletteEntries; ++i) {
      map[i] = i * 37 % 256 * 257;
      map[p.paletteEntries + i] = (255 - i % 256) * 257;
      map[2 * p.paletteEntries + i] = i * i % 256 * 257 + 3;
    }
    b.add(kColorMap, kShort, map);
  }
  if (p.extraSamples != 0) b.add(kExtraSamples, kShort, {p.extraSamples});

  const bool tiled = e.tileWidth != 0;
  const uint32_t blockWidth = tiled ? e.tileWidth : p.width;
  const uint32_t blockLength = tiled ? e.tileLength : e.rowsPerStrip != 0 ? e.rowsPerStrip : p.height;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> tables;
  for (int plane = e.planar ? 0 : -1; plane < (e.planar ? int{p.samples} : 0); ++plane) {
    for (uint32_t y0 = 0; y0 < p.height; y0 += blockLength) {
      // Strips end at the image's last row; tiles are whole.
      const uint32_t rows = tiled ? blockLength : std::min(blockLength, p.height - y0);
      for (uint32_t x0 = 0; x0 < p.width; x0 += blockWidth) {
        if (e.compression == kJpeg) {
          JpegStreams streams = jpeg(p, x0, y0, blockWidth, rows, e.jpegTables);
          if (tables.empty()) tables = streams.tables;
          blocks.push_back(std::move(streams.image));
          continue;
        }
        const uint32_t perPixel = plane >= 0 ? 1 : p.samples;
        const size_t rowBytes = (size_t{blockWidth} * perPixel * p.depth + 7) / 8;
        blocks.push_back(encodeBlock(p, e, storedRows(p, plane, x0, y0, blockWidth, rows, e.bigEndian), rowBytes,
                                     blockWidth, rows));
      }
    }
  }
  if (tiled) {
    b.add(kTileWidth, kLong, {e.tileWidth}).add(kTileLength, kLong, {e.tileLength}).tiles(blocks);
  } else {
    b.add(kRowsPerStrip, kLong, {blockLength}).strips(blocks);
  }
  if (!tables.empty()) b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(tables.size()), tables);
  return b.build();
}

}  // namespace ostrel::testing
