// Reads back the PNGs the program writes, with readers of its own: a chunk
// parser that checks every length and CRC, zlib's inflate for the data, and
// libpng's decoder for the pixels.
#pragma once

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace ostrel::testing {

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Splits a PNG file into chunks; `problem` says what was wrong (a bad
// signature, length or CRC, bytes after IEND) and stays empty otherwise.
inline std::vector<PngChunk> parsePngChunks(std::span<const uint8_t> file, std::string* problem) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<PngChunk> chunks;
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    *problem = "bad signature";
    return chunks;
  }
  size_t pos = 8;
  while (pos < file.size()) {
    if (file.size() - pos < 12) {
      *problem = "truncated chunk";
      return chunks;
    }
    const uint32_t length = loadBe32(&file[pos]);
    if (length > file.size() - pos - 12) {
      *problem = "chunk length past end";
      return chunks;
    }
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    chunk.data.assign(&file[pos + 8], &file[pos + 8] + length);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], 4 + length));
    if (crc != loadBe32(&file[pos + 8 + length])) {
      *problem = "bad CRC in " + chunk.type;
      return chunks;
    }
    pos += 12 + size_t{length};
    chunks.push_back(std::move(chunk));
    if (chunks.back().type == "IEND" && pos != file.size()) {
      *problem = "bytes after IEND";
      return chunks;
    }
  }
  return chunks;
}

// The IDAT chunks' data, joined.
inline std::vector<uint8_t> idatData(const std::vector<PngChunk>& chunks) {
  std::vector<uint8_t> out;
  for (const auto& c : chunks) {
    if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

// Inflates one complete zlib stream (raw Deflate with windowBits -15); *ok
// tells whether the bytes were exactly one valid stream.
inline std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& zdata, bool* ok, int windowBits = 15) {
  *ok = false;
  std::vector<uint8_t> out;
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return out;
  zs.next_in = const_cast<uint8_t*>(zdata.data());
  zs.avail_in = static_cast<uInt>(zdata.size());
  std::vector<uint8_t> buf(1 << 16);
  int rc;
  do {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - zs.avail_out));
  } while (rc == Z_OK);
  *ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

struct DecodedPng {
  bool ok = false;
  std::string error;  // libpng's reason when not ok
  uint32_t width = 0, height = 0;
  int bitDepth = 0;
  int colorType = -1;           // 2 truecolour, 6 truecolour with alpha
  std::vector<uint8_t> pixels;  // rows as stored, no transformations

  size_t channels() const { return colorType == 6 ? 4 : 3; }
  // The colour of pixel (x, y) of an 8-bit truecolour image.
  std::array<uint8_t, 3> rgbAt(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(size_t{y} * width + x) * channels()];
    return {p[0], p[1], p[2]};
  }
  // Every pixel's colour, row by row.
  std::vector<std::array<uint8_t, 3>> rgbPixels() const {
    std::vector<std::array<uint8_t, 3>> out;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) out.push_back(rgbAt(x, y));
    }
    return out;
  }
};

// Decodes with libpng, no transformations.
inline DecodedPng decodePng(const std::vector<uint8_t>& file) {
  struct Source {
    const std::vector<uint8_t>* file;
    size_t pos;
  };
  DecodedPng d;
  Source src{&file, 0};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &d.error,
      [](png_structp p, png_const_charp msg) {
        *static_cast<std::string*>(png_get_error_ptr(p)) = msg;
        png_longjmp(p, 1);
      },
      nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
  }
  png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (n > s->file->size() - s->pos) png_error(p, "read past end");
    std::memcpy(out, s->file->data() + s->pos, n);
    s->pos += n;
  });
  png_read_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.bitDepth = png_get_bit_depth(png, info);
  d.colorType = png_get_color_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  d.pixels.resize(rowBytes * d.height);
  rows.resize(d.height);
  for (uint32_t y = 0; y < d.height; ++y) rows[y] = d.pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  d.ok = true;
  return d;
}

}  // namespace ostrel::testing
