// Bilevel test images and their CCITT encodings made by libtiff's tiffcp,
// with libtiff's own decoding of the same strip as an oracle.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "tiff/ccitt.hpp"

namespace ostrel::testing {

// Rows of 1-bit pixels, most significant bit first, 1 black, padding 0.
struct Bilevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bits;

  Bilevel(uint32_t w, uint32_t h) : width(w), height(h), bits(stride() * h) {}
  size_t stride() const { return (size_t{width} + 7) / 8; }
  void set(uint32_t x, uint32_t y) {
    bits[y * stride() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  // Fills a rectangle clipped to the image.
  void fill(int64_t x0, int64_t y0, int64_t w, int64_t h) {
    for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y0 + h, height); ++y) {
      for (int64_t x = std::max<int64_t>(x0, 0); x < std::min<int64_t>(x0 + w, width); ++x) {
        set(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      }
    }
  }
};

// The strip as stored, and libtiff's decoding of it.
struct Encoded {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> libtiffRows;
  uint16_t compression = 0;
  uint16_t fillOrder = 0;
  uint32_t group3Options = 0;
};

inline void silenceLibtiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

inline std::filesystem::path scratchPath(const std::string& name) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("ccitt_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name);
}

// A WhiteIsZero bilevel TIFF of one strip, open for writing; null when it
// cannot be created.
inline TIFF* createBilevel(const std::filesystem::path& path, uint32_t width, uint32_t rows,
                           uint16_t compression) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  return tif;
}

// An uncompressed WhiteIsZero TIFF of the image in one strip.
inline void writeUncompressed(const Bilevel& image, const std::filesystem::path& path) {
  TIFF* tif = createBilevel(path, image.width, image.height, COMPRESSION_NONE);
  ASSERT_NE(tif, nullptr);
  std::vector<uint8_t> copy = image.bits;
  ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())),
            static_cast<tmsize_t>(copy.size()));
  TIFFClose(tif);
}

// Re-encodes the image with `tiffcp -c <compression>` (g3:1d, g3:1d:fill,
// g4), optionally storing the bits least significant first.
inline Encoded encodeWithTiffcp(const Bilevel& image, const std::string& compression,
                                bool lsbFirst) {
  silenceLibtiff();
  Encoded result;
  const auto source = scratchPath("in.tif");
  const auto target = scratchPath("out.tif");
  writeUncompressed(image, source);
  const std::string command = std::string(OSTREL_TIFFCP) + " -c " + compression + " -r " +
                              std::to_string(image.height) +
                              (lsbFirst ? " -f lsb2msb " : " -f msb2lsb ") + source.string() +
                              " " + target.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  TIFF* tif = TIFFOpen(target.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif != nullptr) {
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &result.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &result.fillOrder);
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &result.group3Options);
    uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    result.raw.resize(counts != nullptr ? counts[0] : 0);
    EXPECT_EQ(TIFFReadRawStrip(tif, 0, result.raw.data(), static_cast<tmsize_t>(result.raw.size())),
              static_cast<tmsize_t>(result.raw.size()));
    result.libtiffRows.assign(image.bits.size(), 0);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, result.libtiffRows.data(),
                                   static_cast<tmsize_t>(result.libtiffRows.size())),
              static_cast<tmsize_t>(result.libtiffRows.size()));
    TIFFClose(tif);
  }
  std::filesystem::remove(source);
  std::filesystem::remove(target);
  return result;
}

// "0101 1" -> bytes, first bit most significant (or least, with lsbFirst),
// zero padded; spaces ignored.
inline std::vector<uint8_t> bitsToBytes(std::string_view bits, bool lsbFirst = false) {
  std::vector<uint8_t> bytes;
  size_t count = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    if (count % 8 == 0) bytes.push_back(0);
    if (c == '1') bytes.back() |= static_cast<uint8_t>(lsbFirst ? 1 << (count % 8) : 0x80 >> (count % 8));
    ++count;
  }
  return bytes;
}

// libtiff's reading of one block stored as the single strip of a TIFF file
// (Compression 3 or 4, T4Options `group3Options` for 3); nullopt when
// libtiff refuses it.
inline std::optional<std::vector<uint8_t>> libtiffDecodeBlock(std::span<const uint8_t> block,
                                                             uint16_t compression,
                                                             uint32_t group3Options, bool lsbFirst,
                                                             uint32_t width, uint32_t rows) {
  silenceLibtiff();
  const auto path = scratchPath("block.tif");
  TIFF* out = createBilevel(path, width, rows, compression);
  if (out == nullptr) return std::nullopt;
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, group3Options);
  TIFFSetField(out, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  std::vector<uint8_t> copy(block.begin(), block.end());
  const bool written =
      TIFFWriteRawStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size())) == static_cast<tmsize_t>(copy.size());
  TIFFClose(out);
  std::optional<std::vector<uint8_t>> decoded;
  TIFF* in = written ? TIFFOpen(path.c_str(), "r") : nullptr;
  if (in != nullptr) {
    std::vector<uint8_t> pixels((size_t{width} + 7) / 8 * rows);
    if (TIFFReadEncodedStrip(in, 0, pixels.data(), static_cast<tmsize_t>(pixels.size())) ==
        static_cast<tmsize_t>(pixels.size())) {
      decoded = std::move(pixels);
    }
    TIFFClose(in);
  }
  std::filesystem::remove(path);
  return decoded;
}

// Decodes into a buffer surrounded by guard bytes and filled with a pattern
// beforehand, so a write outside `out` or a byte left unwritten shows.
struct Decoded {
  Result<void> result;
  std::vector<uint8_t> rows;
};

// The scheme a block is read under: Group 3 with tagged rows allowed is
// settled as the decoder settles an image, here of this one block.
inline tiff::CcittScheme settled(std::span<const uint8_t> data, tiff::CcittScheme scheme, bool lsbFirst,
                                 uint32_t width, uint32_t rows) {
  if (scheme != tiff::CcittScheme::Group3TaggedAllowed) return scheme;
  const auto one = tiff::SettleGroup3(1, [&](uint64_t) { return tiff::CcittBlock{data, rows}; }, lsbFirst, width);
  EXPECT_TRUE(one) << one.error().message;
  return one.value_or(tiff::CcittScheme::Group3Tagged);
}

inline Decoded decodeGuarded(std::span<const uint8_t> data, tiff::CcittScheme scheme,
                             bool lsbFirst, uint32_t width, uint32_t rows) {
  scheme = settled(data, scheme, lsbFirst, width, rows);
  constexpr size_t kGuard = 64;
  constexpr uint8_t kPattern = 0xA5;
  const size_t size = (size_t{width} + 7) / 8 * rows;
  std::vector<uint8_t> buffer(size + 2 * kGuard, kPattern);
  // The data is copied to a buffer of its own size so reads past it show too.
  std::vector<uint8_t> input(data.begin(), data.end());
  Decoded decoded{tiff::DecodeCcitt(input, scheme, lsbFirst, width, rows,
                                    std::span<uint8_t>(buffer).subspan(kGuard, size)),
                  {}};
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], kPattern) << "write before the output at " << i;
    EXPECT_EQ(buffer[kGuard + size + i], kPattern) << "write after the output at " << i;
  }
  decoded.rows.assign(buffer.begin() + kGuard, buffer.begin() + kGuard + size);
  return decoded;
}

// The same through CcittRows, `chunk` rows a call. On a failure, the rows
// of the failing call and after it are left as they are.
inline Decoded decodeInChunks(std::span<const uint8_t> data, tiff::CcittScheme scheme, bool lsbFirst,
                              uint32_t width, uint32_t rows, uint32_t chunk) {
  const size_t stride = (size_t{width} + 7) / 8;
  Decoded decoded{{}, std::vector<uint8_t>(stride * rows)};
  scheme = settled(data, scheme, lsbFirst, width, rows);
  auto started = tiff::CcittRows::Start(data, scheme, lsbFirst, width, rows);
  if (!started) return {std::unexpected(started.error()), {}};
  for (uint32_t done = 0; done < rows; done += chunk) {
    const uint32_t count = std::min(chunk, rows - done);
    EXPECT_EQ(started->rowsRead(), done);
    decoded.result = started->read(count, std::span(decoded.rows).subspan(done * stride, count * stride));
    if (!decoded.result) break;
  }
  return decoded;
}

}  // namespace ostrel::testing
