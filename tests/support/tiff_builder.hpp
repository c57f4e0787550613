// Builds small classic TIFF files for tests: either byte order, entries in
// the order added (duplicates, odd types and lying counts included), and
// strips or tiles holding the given bytes.
//
//   auto file = TiffBuilder()
//                   .add(kImageWidth, kShort, {2}).add(kImageLength, kShort, {1})
//                   .add(kBitsPerSample, kShort, {8})
//                   .strips({{0x10, 0x20}})
//                   .build();
//
// Layout: header, then per image its directory, out-of-line values and
// block data, each image's directory linked from the previous one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

enum TiffType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSbyte = 6,
  kUndefined = 7,
  kSshort = 8,
  kSlong = 9,
  kSrational = 10,
  kFloat = 11,
  kDouble = 12,
};

enum TiffTag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kT4Options = 292,
  kPredictor = 317,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kJpegTables = 347,
  kYCbCrCoefficients = 529,
  kYCbCrSubsampling = 530,
  kReferenceBlackWhite = 532,
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) { images_.emplace_back(); }

  static uint32_t typeSize(uint16_t type) {
    switch (type) {
      case kShort:
      case kSshort:
        return 2;
      case kLong:
      case kSlong:
      case kFloat:
        return 4;
      case kRational:
      case kSrational:
      case kDouble:
        return 8;
      default:
        return 1;
    }
  }

  // An entry whose values are written in the type's width (1, 2 or 4 bytes).
  TiffBuilder& add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) put(bytes, v, typeSize(type));
    return addRaw(tag, type, static_cast<uint32_t>(values.size()), std::move(bytes));
  }
  TiffBuilder& add(uint16_t tag, uint16_t type, std::initializer_list<uint32_t> values) {
    return add(tag, type, std::vector<uint32_t>(values));
  }

  // A RATIONAL entry of numerator, denominator pairs.
  TiffBuilder& addRationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values) {
    std::vector<uint8_t> bytes;
    for (const auto& [numerator, denominator] : values) {
      put(bytes, numerator, 4);
      put(bytes, denominator, 4);
    }
    return addRaw(tag, kRational, static_cast<uint32_t>(values.size()), std::move(bytes));
  }

  // An entry with exactly these value bytes and this count, which need not
  // agree with them: values of up to 4 bytes sit in the entry, longer ones
  // out of line.
  TiffBuilder& addRaw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
    images_.back().entries.push_back(Entry{tag, type, count, std::move(bytes), -1});
    return *this;
  }

  // An entry whose 4-byte value field is `field` as it stands: a lying
  // offset, for instance.
  TiffBuilder& addField(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    std::vector<uint8_t> bytes;
    put(bytes, field, 4);
    images_.back().entries.push_back(Entry{tag, type, count, std::move(bytes), -2});
    return *this;
  }

  // Adds the blocks' bytes after the directory and entries for their offsets
  // and byte counts, in the given type. `uses`, when given, lists for each
  // block which of `data` it points at, so blocks can share bytes.
  TiffBuilder& blocks(uint16_t offsetsTag, uint16_t countsTag, std::vector<std::vector<uint8_t>> data,
                      uint16_t type = kLong, std::vector<size_t> uses = {}) {
    Image& image = images_.back();
    if (uses.empty()) {
      for (size_t i = 0; i < data.size(); ++i) uses.push_back(i);
    }
    const int set = static_cast<int>(image.blockSets.size());
    std::vector<uint8_t> counts;
    for (size_t use : uses) put(counts, static_cast<uint32_t>(data[use].size()), typeSize(type));
    image.entries.push_back(Entry{offsetsTag, type, static_cast<uint32_t>(uses.size()), {}, set});
    image.entries.push_back(
        Entry{countsTag, type, static_cast<uint32_t>(uses.size()), std::move(counts), -1});
    image.blockSets.push_back(BlockSet{std::move(data), std::move(uses)});
    return *this;
  }
  TiffBuilder& strips(std::vector<std::vector<uint8_t>> data, uint16_t type = kLong,
                      std::vector<size_t> uses = {}) {
    return blocks(kStripOffsets, kStripByteCounts, std::move(data), type, std::move(uses));
  }
  TiffBuilder& tiles(std::vector<std::vector<uint8_t>> data, uint16_t type = kLong,
                     std::vector<size_t> uses = {}) {
    return blocks(kTileOffsets, kTileByteCounts, std::move(data), type, std::move(uses));
  }

  // Entries added from now on belong to a further image.
  TiffBuilder& nextImage() {
    images_.emplace_back();
    return *this;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out;
    if (big_) {
      out = {'M', 'M', 0, 42};
    } else {
      out = {'I', 'I', 42, 0};
    }
    put(out, 8, 4);
    for (size_t i = 0; i < images_.size(); ++i) {
      const bool last = i + 1 == images_.size();
      appendImage(out, images_[i], last);
    }
    return out;
  }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
    int blockSet;  // >= 0: offsets of that block set; -1: values; -2: raw field
  };
  struct BlockSet {
    std::vector<std::vector<uint8_t>> data;
    std::vector<size_t> uses;
  };
  struct Image {
    std::vector<Entry> entries;
    std::vector<BlockSet> blockSets;
  };

  void put(std::vector<uint8_t>& out, uint32_t v, uint32_t width) const {
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(shift < 32 ? v >> shift : 0));
    }
  }
  void patch(std::vector<uint8_t>& out, size_t at, uint32_t v, uint32_t width) const {
    std::vector<uint8_t> bytes;
    put(bytes, v, width);
    for (uint32_t i = 0; i < width; ++i) out[at + i] = bytes[i];
  }

  // The directory starts at out.size(), which the previous link points to.
  void appendImage(std::vector<uint8_t>& out, const Image& image, bool last) const {
    const size_t ifd = out.size();
    const size_t n = image.entries.size();
    const size_t afterIfd = ifd + 2 + 12 * n + 4;
    // Out-of-line values, then block data.
    std::vector<size_t> valueAt(n, 0);
    size_t pos = afterIfd;
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = image.entries[i];
      const size_t size = e.blockSet >= 0 ? size_t{e.count} * typeSize(e.type) : e.bytes.size();
      if (e.blockSet == -2 || size <= 4) continue;
      valueAt[i] = pos;
      pos += size + (size & 1);
    }
    std::vector<std::vector<uint32_t>> blockAt(image.blockSets.size());
    for (size_t s = 0; s < image.blockSets.size(); ++s) {
      std::vector<uint32_t> dataAt;
      for (const auto& block : image.blockSets[s].data) {
        dataAt.push_back(static_cast<uint32_t>(pos));
        pos += block.size();
      }
      for (size_t use : image.blockSets[s].uses) blockAt[s].push_back(dataAt[use]);
    }

    put(out, static_cast<uint32_t>(n), 2);
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = image.entries[i];
      std::vector<uint8_t> bytes = e.bytes;
      if (e.blockSet >= 0) {
        bytes.clear();
        for (uint32_t at : blockAt[static_cast<size_t>(e.blockSet)]) put(bytes, at, typeSize(e.type));
      }
      put(out, e.tag, 2);
      put(out, e.type, 2);
      put(out, e.count, 4);
      if (e.blockSet == -2 || bytes.size() <= 4) {
        bytes.resize(4, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else {
        put(out, static_cast<uint32_t>(valueAt[i]), 4);
      }
    }
    const size_t link = out.size();
    put(out, 0, 4);
    for (size_t i = 0; i < n; ++i) {
      if (valueAt[i] == 0) continue;
      const Entry& e = image.entries[i];
      std::vector<uint8_t> bytes = e.bytes;
      if (e.blockSet >= 0) {
        bytes.clear();
        for (uint32_t at : blockAt[static_cast<size_t>(e.blockSet)]) put(bytes, at, typeSize(e.type));
      }
      out.resize(valueAt[i]);
      out.insert(out.end(), bytes.begin(), bytes.end());
      if (bytes.size() & 1) out.push_back(0);
    }
    out.resize(afterIfd > out.size() ? afterIfd : out.size());
    for (const auto& set : image.blockSets) {
      for (const auto& block : set.data) out.insert(out.end(), block.begin(), block.end());
    }
    if (!last) patch(out, link, static_cast<uint32_t>(out.size()), 4);
  }

  bool big_;
  std::vector<Image> images_;
};

// A w x h image with these BitsPerSample values and photometric
// interpretation; the caller adds the rest.
inline TiffBuilder imageEntries(uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t photometric,
                                bool big = false) {
  TiffBuilder b(big);
  b.add(kImageWidth, kLong, {w})
      .add(kImageLength, kLong, {h})
      .add(kBitsPerSample, kShort, std::move(bits))
      .add(kPhotometric, kShort, {photometric});
  return b;
}

}  // namespace ostrel::testing
