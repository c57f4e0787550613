// The bytes a fuzz target takes off the front of its input to choose how it
// reads the rest: read sizes, workers, band heights, the box. They never come
// from the document itself, so every document in a corpus is tried in every
// shape. The tests' seed writer (tests/fuzz) puts them in front of each seed
// with bytes().
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tiff/limits.hpp"

namespace ostrel::fuzz {

// An input cut into its selector bytes and the rest. Inputs shorter than
// the selector are skipped.
template <size_t N>
struct Split {
  std::array<uint8_t, N> select{};
  std::span<const uint8_t> rest;

  static std::optional<Split> Of(std::span<const uint8_t> input) {
    if (input.size() < N) return std::nullopt;
    Split s;
    std::copy_n(input.begin(), N, s.select.begin());
    s.rest = input.subspan(N);
    return s;
  }
};

// The selector bytes, then `rest`: what a seed file holds.
template <size_t N>
std::vector<uint8_t> Join(const std::array<uint8_t, N>& select, std::span<const uint8_t> rest) {
  std::vector<uint8_t> out(select.begin(), select.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Limits of the TIFF targets: a fraction of the program's, so that a run
// costs milliseconds even with every byte instrumented, while every layout
// and codec path stays reachable with small images. Every buffer they allow
// stays within AddressSanitizer's size classes (up to 128 KiB), which reuse
// their pages; larger ones are mapped and faulted in afresh on every run.
inline constexpr tiff::Limits kTiffLimits{
    .maxPixels = uint64_t{1} << 14,
    .maxRasterBytes = uint64_t{1} << 17,
    .maxDecodedBytes = uint64_t{1} << 17,
    .maxStoredRowBytes = uint64_t{1} << 12,
    .maxBlockBytes = uint64_t{1} << 17,
    .maxWholeStripBytes = uint64_t{1} << 14,
};

// tiff: workers 1 to 3.
struct TiffChoice {
  static constexpr size_t kBytes = 1;
  unsigned workers = 1;

  static TiffChoice From(const std::array<uint8_t, kBytes>& b) { return {1u + b[0] % 3u}; }
  bool operator==(const TiffChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const { return {static_cast<uint8_t>(workers - 1)}; }
};

// tiff_bands: workers 1 to 3; the sink's band height, 1 to 255 rows or
// unbounded (0); the size up to which Deflate and LZW strips are decoded
// whole, from none to every strip the limits allow.
struct BandChoice {
  static constexpr size_t kBytes = 3;
  static constexpr std::array<uint64_t, 4> kWholeStripBytes{0, 512, 4096, uint64_t{1} << 17};
  unsigned workers = 1;
  uint32_t bandRows = 0;  // 0: unbounded
  uint8_t wholeStrip = 0;  // index into kWholeStripBytes

  static BandChoice From(const std::array<uint8_t, kBytes>& b) {
    return {1u + b[0] % 3u, b[1] == 255 ? 0u : b[1] + 1u, static_cast<uint8_t>(b[2] % kWholeStripBytes.size())};
  }
  bool operator==(const BandChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const {
    return {static_cast<uint8_t>(workers - 1), static_cast<uint8_t>(bandRows == 0 ? 255 : bandRows - 1),
            wholeStrip};
  }
  uint32_t maxRows() const { return bandRows == 0 ? UINT32_MAX : bandRows; }
};

// zip: the size of each read, from one byte (what a byte-wise reader does)
// to about 21 KiB.
struct ZipChoice {
  static constexpr size_t kBytes = 1;
  uint8_t step = 0;

  static ZipChoice From(const std::array<uint8_t, kBytes>& b) { return {b[0]}; }
  bool operator==(const ZipChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const { return {step}; }
  size_t readSize() const { return 1 + size_t{step % 16u} * (step % 16u) * 97; }
};

// extract: one or two workers (two are used however small the work), and
// the box, 1 to 64 pixels each way.
struct ExtractChoice {
  static constexpr size_t kBytes = 3;
  unsigned workers = 1;
  uint32_t width = 64;
  uint32_t height = 48;

  static ExtractChoice From(const std::array<uint8_t, kBytes>& b) {
    return {1u + b[0] % 2u, 1u + b[1] % 64u, 1u + b[2] % 64u};
  }
  bool operator==(const ExtractChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const {
    return {static_cast<uint8_t>(workers - 1), static_cast<uint8_t>(width - 1), static_cast<uint8_t>(height - 1)};
  }
};

// extract_slow: the box, 1 to 1024 pixels each way, from 12 bits each.
struct SlowChoice {
  static constexpr size_t kBytes = 3;
  uint32_t width = 256;
  uint32_t height = 256;

  static SlowChoice From(const std::array<uint8_t, kBytes>& b) {
    return {1u + (b[0] | (b[1] & 0x0Fu) << 8) % 1024u, 1u + (b[1] >> 4 | b[2] << 4) % 1024u};
  }
  bool operator==(const SlowChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const {
    const uint32_t w = width - 1;
    const uint32_t h = height - 1;
    return {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8 | (h & 0x0F) << 4),
            static_cast<uint8_t>(h >> 4)};
  }
};

// ccitt: scheme and bit order (bit 0 Group 4, else bit 2 Group 3 with
// tagged rows allowed; bit 1 least significant bit first), the rows each
// call reads (bits 3-7, less one), the width (1 to 3000, past the longest
// makeup code) and rows (1 to 64) of the block that follows.
struct CcittChoice {
  static constexpr size_t kBytes = 4;
  bool group4 = false;
  bool lsbFirst = false;
  bool tagged = false;
  uint32_t chunk = 1;  // 1 to 32
  uint32_t width = 1;
  uint32_t rows = 1;

  static CcittChoice From(const std::array<uint8_t, kBytes>& b) {
    return {(b[0] & 1) != 0, (b[0] & 2) != 0, (b[0] & 5) == 4, 1u + (b[0] >> 3),
            1u + (b[1] | b[2] << 8) % 3000u, 1u + b[3] % 64u};
  }
  bool operator==(const CcittChoice&) const = default;
  std::array<uint8_t, kBytes> bytes() const {
    const uint32_t w = width - 1;
    return {static_cast<uint8_t>((group4 ? 1 : 0) | (lsbFirst ? 2 : 0) | (tagged ? 4 : 0) | (chunk - 1) << 3),
            static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(rows - 1)};
  }
};

}  // namespace ostrel::fuzz
