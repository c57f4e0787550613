// Canvases to encode and independent readers of the PNG bytes: a chunk
// parser, zlib's inflate, libpng's decoder and a plain reference of the
// filter choice.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "raster/image.hpp"

namespace ostrel::png::testing {

class VectorSink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    ++writes;
    return {};
  }
  std::vector<uint8_t> data;
  int writes = 0;
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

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

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Splits a PNG file into chunks; fails the test on a bad signature, length or
// CRC, or on bytes after IEND.
inline std::vector<Chunk> parseChunks(std::span<const uint8_t> file, std::string* problem) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> chunks;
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
    const uint32_t length = be32(&file[pos]);
    if (length > file.size() - pos - 12) {
      *problem = "chunk length past end";
      return chunks;
    }
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    chunk.data.assign(&file[pos + 8], &file[pos + 8] + length);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[pos + 4], 4 + length));
    if (crc != be32(&file[pos + 8 + length])) {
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

inline std::vector<uint8_t> idatData(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out;
  for (const auto& c : chunks) {
    if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

// Inflates one complete zlib stream (raw Deflate with windowBits -15); *ok
// tells whether the bytes were exactly one valid stream.
inline std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& zdata, bool* ok,
                                       int windowBits = 15) {
  *ok = false;
  std::vector<uint8_t> out;
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return out;
  zs.next_in = const_cast<uint8_t*>(zdata.data());
  zs.avail_in = static_cast<uInt>(zdata.size());
  uint8_t buf[1 << 16];
  int rc;
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  } while (rc == Z_OK);
  *ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

struct Decoded {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0;
  int colorType = -1;
  std::vector<uint8_t> pixels;  // rows of RGB or RGBA bytes, as stored
};

// Decodes with libpng, no transformations.
inline Decoded decodeWithLibpng(const std::vector<uint8_t>& file) {
  struct Source {
    const std::vector<uint8_t>* file;
    size_t pos;
  };
  Decoded d;
  Source src{&file, 0};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.error,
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
