// Single-stream documents: recognition, the marker search and the preview
// record, observed through the Thumbnailer record and Extract's outcome.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "raster/image.hpp"
#include "support/document.hpp"
#include "support/memory_io.hpp"
#include "thumbnailer/io_utils.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::plainBytes;
using ostrel::testing::MemoryInput;
using ostrel::testing::MemorySink;
using ostrel::testing::StreamInput;
using ostrel::testing::documentHeader;
using ostrel::testing::kAsciiMarkerVersion;
using ostrel::testing::kUtf16MarkerVersion;
using ostrel::testing::makeDocument;
using ostrel::testing::previewMarker;
using ostrel::testing::previewRecord;

const std::vector<uint8_t> kImage = {'I', 'I', 42, 0, 1, 2, 3};

Thumbnailer load(std::vector<uint8_t> bytes) {
  MemoryInput input(std::move(bytes));
  Thumbnailer record;
  record.loadThumbnailData(input, *getReaderSize(input));
  return record;
}

std::string extractError(std::vector<uint8_t> bytes) {
  MemoryInput input(std::move(bytes));
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, 16, 16);
  EXPECT_TRUE(sink.data.empty()) << "nothing may be written before encoding";
  return result ? "" : result.error().message;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RegularDocument, ShortOrForeignInputsCarryNoThumbnail) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {'Q'},
      {'Q', 'Z', 0x1E, 0, 0, 6, 0, 0, 0, 0, 0},  // header one byte short
      {'Z', 'Q', 0x1E, 0, 0, 6, 0, 0, 0, 0, 0, 0},
      {'q', 'z', 0x1E, 0, 0, 6, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    Thumbnailer record = load(bytes);
    EXPECT_FALSE(record.dataPresent);
    EXPECT_EQ(record.version, 0);
    EXPECT_EQ(extractError(bytes), "no thumbnail data found in file");
  }
}

TEST(RegularDocument, VersionDecidesSearchAndMarkerEncoding) {
  struct Case {
    int32_t version;
    bool utf16Marker;  // which marker the document holds
    bool found;
  };
  const Case cases[] = {
      {INT32_MIN, false, false},
      {-1, false, false},
      {0, false, false},
      {0x0600001D, false, false},  // last version without a preview
      {0x0600001E, false, true},
      {0x0600001E, true, false},   // the other encoding is never searched
      {0x0A000FFF, false, true},
      {0x0A000FFF, true, false},
      {0x0A001000, true, true},
      {0x0A001000, false, false},
      {INT32_MAX, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.version << " utf16=" << c.utf16Marker);
    auto bytes = concat({documentHeader(c.version), previewMarker(c.utf16Marker),
                         previewRecord(kImage)});
    Thumbnailer record = load(bytes);
    EXPECT_EQ(record.version, c.version);
    EXPECT_FALSE(record.zipArchive);
    EXPECT_EQ(record.dataPresent, c.found);
    EXPECT_EQ(plainBytes(record.imageData), c.found ? kImage : std::vector<uint8_t>{});
    if (c.found) {
      EXPECT_EQ(record.posBeginRead, c.utf16Marker ? 40 : 26);
    }
  }
}

// The search reads 1024-byte windows that overlap by the marker's length;
// a marker straddling any boundary must be found exactly once, in place.
TEST(RegularDocument, FindsMarkerAcrossWindowBoundaries) {
  for (int32_t version : {kAsciiMarkerVersion, kUtf16MarkerVersion}) {
    const size_t d = version >= kUtf16MarkerVersion ? 28 : 14;
    // Window k starts at 12 + k * (1024 - d); test around the first three.
    for (size_t window = 1; window <= 3; ++window) {
      const size_t boundary = 12 + window * (1024 - d) + d;  // end of window k-1
      for (size_t start = boundary - d - 2; start <= boundary + 2; ++start) {
        SCOPED_TRACE(::testing::Message() << "d=" << d << " marker at " << start);
        auto bytes = makeDocument(kImage, {1, 2, 3, 4}, version, start - 12);
        Thumbnailer record = load(bytes);
        ASSERT_TRUE(record.dataPresent);
        EXPECT_EQ(record.posBeginRead, static_cast<int64_t>(start + d));
        EXPECT_EQ(plainBytes(record.imageData), kImage);
      }
    }
  }
}

TEST(RegularDocument, FirstOfTwoMarkersWins) {
  const std::vector<uint8_t> second = {'M', 'M', 0, 42};
  for (size_t padding : {size_t{0}, size_t{3000}}) {
    SCOPED_TRACE(padding);
    auto bytes = concat({makeDocument(kImage, {1, 1, 1, 1}, kAsciiMarkerVersion, padding),
                         previewMarker(false), previewRecord(second, {2, 2, 2, 2})});
    Thumbnailer record = load(bytes);
    EXPECT_EQ(plainBytes(record.imageData), kImage);
    EXPECT_EQ(record.backgroundColor, (std::array<uint8_t, 4>{1, 1, 1, 1}));
  }
}

TEST(RegularDocument, PreviewRecordLengthRules) {
  struct Case {
    const char* name;
    uint32_t declared;
    size_t present;
    bool loads;
  };
  const Case cases[] = {
      {"zero length", 0, 0, false},
      {"one byte", 1, 1, true},
      {"length past the end", 100, 99, false},
      {"trailing bytes ignored", 10, 50, true},
      {"largest allowed", 52428800, 52428800, true},
      {"one over the limit", 52428801, 52428801, false},
      {"all ones", 0xFFFFFFFF, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = concat({documentHeader(kAsciiMarkerVersion), previewMarker(false),
                         {0x10, 0x20, 0x30, 0x00}});
    ostrel::testing::appendLe32(bytes, c.declared);
    bytes.resize(bytes.size() + c.present, 0xAB);
    Thumbnailer record = load(bytes);
    EXPECT_TRUE(record.dataPresent);
    EXPECT_EQ(record.imageData.size(), c.loads ? c.declared : 0u);
    if (!c.loads) {
      EXPECT_EQ(extractError(bytes), "no thumbnail data found in file");
    }
  }
}

TEST(RegularDocument, StreamEndingInsideTheMarkerHasNoPreview) {
  auto marker = previewMarker(false);
  for (size_t cut = 1; cut < marker.size(); ++cut) {
    auto bytes = documentHeader(kAsciiMarkerVersion);
    bytes.insert(bytes.end(), 2000, '.');
    bytes.insert(bytes.end(), marker.begin(), marker.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(load(bytes).dataPresent) << cut;
  }
}

TEST(RegularDocument, RecordCutShortKeepsColourButNoImage) {
  auto bytes = concat({documentHeader(kAsciiMarkerVersion), previewMarker(false),
                       {0x10, 0x20, 0x30, 0x40, 5, 0}});  // length cut short
  Thumbnailer record = load(bytes);
  EXPECT_TRUE(record.dataPresent);
  EXPECT_TRUE(record.imageData.empty());
  EXPECT_EQ(record.backgroundColor, (std::array<uint8_t, 4>{0x10, 0x20, 0x30, 0x40}));
}

TEST(BackgroundColor, StoredBytesToOpaqueColour) {
  struct Case {
    std::array<uint8_t, 4> stored;
    raster::Rgba8 want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255, 255}},
      {{0, 0, 0, 0xFF}, {0, 0, 0, 255}},
      {{0x10, 0x20, 0x30, 0x00}, {0x30, 0x20, 0x10, 255}},
      {{0x10, 0x20, 0x30, 0x99}, {0x30, 0x20, 0x10, 255}},
  };
  for (const auto& c : cases) {
    Thumbnailer record;
    record.backgroundColor = c.stored;
    EXPECT_EQ(record.getBgColor(), c.want);
  }
}

TEST(Extract, UndecodablePreviewIsUnexpectedEof) {
  const std::vector<uint8_t> notTiff = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
  EXPECT_EQ(extractError(makeDocument(notTiff)), "unexpected EOF");
}

TEST(Extract, UnseekableInputReportsMeasuringError) {
  StreamInput input(makeDocument(kImage), "/dev/stdin");
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, 8, 8);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to determine input size: seek /dev/stdin: illegal seek");
}

// The record is cleared first: a record left over from another document,
// and a stream positioned anywhere, change nothing.
TEST(Extract, RepeatableWithOneRecordFromAnyPosition) {
  Thumbnailer record;
  MemorySink sink;
  MemoryInput withPreview(makeDocument(kImage));
  MemoryInput withoutPreview(documentHeader(kAsciiMarkerVersion));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(withPreview.seek(17 * round, Whence::Start));
    auto first = Extract(record, withPreview, sink, 8, 8);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "unexpected EOF");
    EXPECT_TRUE(record.dataPresent);
    auto second = Extract(record, withoutPreview, sink, 8, 8);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "no thumbnail data found in file");
    EXPECT_FALSE(record.dataPresent);
    EXPECT_TRUE(record.imageData.empty());
  }
}

}  // namespace
}  // namespace ostrel::thumbnailer
