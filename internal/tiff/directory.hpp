// The TIFF header and first image file directory, read in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace ostrel::tiff {

enum class ByteOrder : uint8_t { Little, Big };

// The tags the decoder consults; every other tag is skipped whatever its type.
enum class Tag : uint16_t {
  ImageWidth = 256,
  ImageLength = 257,
  BitsPerSample = 258,
  Compression = 259,
  PhotometricInterpretation = 262,
  FillOrder = 266,
  StripOffsets = 273,
  RowsPerStrip = 278,
  StripByteCounts = 279,
  PlanarConfiguration = 284,
  T4Options = 292,
  Predictor = 317,
  ColorMap = 320,
  TileWidth = 322,
  TileLength = 323,
  TileOffsets = 324,
  TileByteCounts = 325,
  ExtraSamples = 338,
  SampleFormat = 339,
  JPEGTables = 347,
  YCbCrCoefficients = 529,
  YCbCrSubsampling = 530,
  ReferenceBlackWhite = 532,
};

inline constexpr size_t kTagCount = 23;

// An entry's values as stored in the file: `count` integers of 1, 2 or 4
// bytes, or rationals of 8, in the file's byte order. The bytes were
// bounds-checked when the directory was read.
class Values {
 public:
  Values() = default;
  Values(const uint8_t* bytes, uint32_t count, uint8_t valueBytes, ByteOrder order)
      : bytes_(bytes), count_(count), valueBytes_(valueBytes), order_(order) {}

  uint32_t count() const { return count_; }
  // Integer value i, unchecked: the caller keeps i below count(). Signed
  // values keep their bits.
  uint32_t value(size_t i) const {
    const uint8_t* p = bytes_ + i * valueBytes_;
    switch (valueBytes_) {
      case 1:
        return p[0];
      case 2:
        return load16(p, order_ == ByteOrder::Big);
      default:
        return load32(p, order_ == ByteOrder::Big);
    }
  }
  // Value i in single precision, as libtiff reads such values: a
  // rational's parts are divided as floats (0 for a denominator of 0).
  float real(size_t i) const {
    if (valueBytes_ != 8) return static_cast<float>(value(i));
    const bool big = order_ == ByteOrder::Big;
    const uint32_t denominator = load32(bytes_ + i * 8 + 4, big);
    if (denominator == 0) return 0.0f;
    return static_cast<float>(load32(bytes_ + i * 8, big)) / static_cast<float>(denominator);
  }
  // The raw bytes of a BYTE or UNDEFINED entry.
  std::span<const uint8_t> bytes() const { return {bytes_, size_t{count_} * valueBytes_}; }

 private:
  const uint8_t* bytes_ = nullptr;
  uint32_t count_ = 0;
  uint8_t valueBytes_ = 1;
  ByteOrder order_ = ByteOrder::Little;
};

struct Directory {
  ByteOrder order = ByteOrder::Little;
  // One slot per consulted tag, holding the last entry with that tag.
  std::array<std::optional<Values>, kTagCount> entries{};

  const std::optional<Values>& find(Tag tag) const;
  // The first value of a single-valued tag, or `absent` when the tag is
  // missing. An entry with no values is refused.
  Result<uint32_t> scalar(Tag tag, uint32_t absent) const;
};

// Reads the header and the first directory of a classic TIFF file. Values
// must be BYTE, SHORT or LONG (JPEGTables: BYTE or UNDEFINED) and lie inside
// `data`, which must outlive the result. Entries of tags that only refine a
// default are left out when of any other type, never refused:
// PlanarConfiguration and YCbCrSubsampling take SSHORT and SLONG too,
// YCbCrCoefficients and ReferenceBlackWhite RATIONAL; a T4Options entry whose
// values lie past the end is left out too.
Result<Directory> ReadDirectory(std::span<const uint8_t> data);

// The tag's name, for error reasons.
const char* TagName(Tag tag);

}  // namespace ostrel::tiff
