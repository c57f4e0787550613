#include "tiff/directory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"

namespace ostrel::tiff {
namespace {

struct TagInfo {
  Tag tag;
  const char* name;
};

constexpr std::array<TagInfo, kTagCount> kTags = {{
    {Tag::ImageWidth, "ImageWidth"},
    {Tag::ImageLength, "ImageLength"},
    {Tag::BitsPerSample, "BitsPerSample"},
    {Tag::Compression, "Compression"},
    {Tag::PhotometricInterpretation, "PhotometricInterpretation"},
    {Tag::FillOrder, "FillOrder"},
    {Tag::StripOffsets, "StripOffsets"},
    {Tag::RowsPerStrip, "RowsPerStrip"},
    {Tag::StripByteCounts, "StripByteCounts"},
    {Tag::PlanarConfiguration, "PlanarConfiguration"},
    {Tag::T4Options, "T4Options"},
    {Tag::Predictor, "Predictor"},
    {Tag::ColorMap, "ColorMap"},
    {Tag::TileWidth, "TileWidth"},
    {Tag::TileLength, "TileLength"},
    {Tag::TileOffsets, "TileOffsets"},
    {Tag::TileByteCounts, "TileByteCounts"},
    {Tag::ExtraSamples, "ExtraSamples"},
    {Tag::SampleFormat, "SampleFormat"},
    {Tag::JPEGTables, "JPEGTables"},
    {Tag::YCbCrCoefficients, "YCbCrCoefficients"},
    {Tag::YCbCrSubsampling, "YCbCrSubsampling"},
    {Tag::ReferenceBlackWhite, "ReferenceBlackWhite"},
}};

// Slot of a consulted tag, or kTagCount for any other tag.
size_t slotOf(uint16_t code) {
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (static_cast<uint16_t>(kTags[i].tag) == code) return i;
  }
  return kTagCount;
}

enum FieldType : uint16_t { kByte = 1, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSshort = 8, kSlong = 9 };

// An entry of a type its tag does not take: refused, or for a tag that only
// refines a default, left out.
constexpr uint8_t kRefused = 0;
constexpr uint8_t kLeftOut = 0xFF;

// Bytes per value of the types a consulted tag may take.
uint8_t bytesPerValue(Tag tag, uint16_t type) {
  if (tag == Tag::JPEGTables) return type == kByte || type == kUndefined ? 1 : kRefused;
  const bool optional = tag == Tag::PlanarConfiguration || tag == Tag::T4Options || tag == Tag::YCbCrSubsampling ||
                        tag == Tag::YCbCrCoefficients || tag == Tag::ReferenceBlackWhite;
  const bool real = tag == Tag::YCbCrCoefficients || tag == Tag::ReferenceBlackWhite;
  switch (type) {
    case kByte:
      return 1;
    case kShort:
      return 2;
    case kLong:
      return 4;
    case kSshort:
      if (optional && !real) return 2;
      break;
    case kSlong:
      if (optional && !real) return 4;
      break;
    case kRational:
      if (real) return 8;
      break;
    default:
      break;
  }
  return optional ? kLeftOut : kRefused;
}

// A directory entry: tag, field type, value count, then the values
// themselves when they fit in 4 bytes, else their offset.
constexpr size_t kEntrySize = 12;
constexpr size_t kEntryType = 2;
constexpr size_t kEntryCount = 4;
constexpr size_t kEntryValue = 8;

struct RawEntry {
  uint16_t type = 0;
  uint32_t count = 0;
  size_t field = 0;  // position of the 4-byte value-or-offset field
};

}  // namespace

const char* TagName(Tag tag) {
  for (const TagInfo& info : kTags) {
    if (info.tag == tag) return info.name;
  }
  return "tag";
}

const std::optional<Values>& Directory::find(Tag tag) const { return entries[slotOf(static_cast<uint16_t>(tag))]; }

Result<uint32_t> Directory::scalar(Tag tag, uint32_t absent) const {
  const auto& entry = find(tag);
  if (!entry) return absent;
  if (entry->count() == 0) return fail(std::string(TagName(tag)) + " has no value");
  return entry->value(0);
}

Result<Directory> ReadDirectory(std::span<const uint8_t> data) {
  if (data.size() < 8) return fail("file shorter than a TIFF header");
  Directory dir;
  const uint8_t* d = data.data();
  if (d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) {
    dir.order = ByteOrder::Little;
  } else if (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42) {
    dir.order = ByteOrder::Big;
  } else {
    return fail("not a classic TIFF header");
  }
  const bool big = dir.order == ByteOrder::Big;

  const uint64_t ifd = load32(d + 4, big);
  if (!inRange(ifd, 2, data.size())) return fail("directory offset past the end");
  const uint32_t entryCount = load16(d + ifd, big);
  // The next-directory offset that follows the entries is never read.
  if (!inRange(ifd + 2, uint64_t{entryCount} * kEntrySize, data.size())) {
    return fail("directory entries past the end");
  }

  // The later of two entries with one tag counts, so only the last entry of
  // each consulted tag is kept and checked.
  std::array<std::optional<RawEntry>, kTagCount> raw{};
  for (uint32_t i = 0; i < entryCount; ++i) {
    const size_t entry = ifd + 2 + size_t{i} * kEntrySize;
    const size_t slot = slotOf(load16(d + entry, big));
    if (slot == kTagCount) continue;
    raw[slot] = RawEntry{load16(d + entry + kEntryType, big), load32(d + entry + kEntryCount, big),
                         entry + kEntryValue};
  }

  for (size_t slot = 0; slot < kTagCount; ++slot) {
    if (!raw[slot]) continue;
    const Tag tag = kTags[slot].tag;
    const RawEntry& e = *raw[slot];
    // T4Options only refines how Group 3 rows are read: a broken entry reads
    // as absent rather than refusing the file.
    const bool mayDrop = tag == Tag::T4Options;
    const uint8_t valueBytes = bytesPerValue(tag, e.type);
    if (valueBytes == kLeftOut) continue;
    if (valueBytes == kRefused) {
      return fail(std::string(kTags[slot].name) + " has field type " + std::to_string(e.type));
    }
    const uint64_t size = uint64_t{e.count} * valueBytes;  // below 2^35, cannot wrap
    const uint8_t* bytes = d + e.field;
    if (size > 4) {
      const uint64_t offset = load32(d + e.field, big);
      if (!inRange(offset, size, data.size())) {
        if (mayDrop) continue;
        return fail(std::string(kTags[slot].name) + " values past the end");
      }
      bytes = d + offset;
    }
    dir.entries[slot] = Values(bytes, e.count, valueBytes, dir.order);
  }
  return dir;
}

}  // namespace ostrel::tiff
