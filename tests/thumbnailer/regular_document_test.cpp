// Single-stream documents: recognition, the marker search and the preview
// record, observed through the Thumbnailer record and Extract's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ios>
#include <optional>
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

// Starts like a little-endian TIFF ("II", 42, 0) but stops after seven bytes. It can be loaded and
// compared as a preview, yet decoding it fails, so Extract ends in "unexpected EOF".
const std::vector<uint8_t> kImage = {'I', 'I', 42, 0, 1, 2, 3};

// Loads straight into a fresh record without going through Extract. The input is destroyed on
// return, so whatever a test reads afterwards must be held by the record itself. The size is
// dereferenced unchecked, which needs an input that can be measured.
Thumbnailer load(std::vector<uint8_t> bytes) {
  MemoryInput input(std::move(bytes));
  Thumbnailer record;
  record.loadThumbnailData(input, *getReaderSize(input));
  return record;
}

// Runs the whole Extract path on a fresh input and record and returns the error text, or an empty
// string on success. The sink check applies to each call, so this helper suits only documents that
// fail before encoding.
std::string extractError(std::vector<uint8_t> bytes) {
  MemoryInput input(std::move(bytes));
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, 16, 16);
  EXPECT_TRUE(sink.data.empty()) << "nothing may be written before encoding";
  return result ? "" : result.error().message;
}

// Joins the parts in order with nothing between them, so the offsets expected in these tests are
// plain sums of part sizes.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RegularDocument, ShortOrForeignInputsCarryNoThumbnail) {
  // The third entry has the right signature but 11 bytes where the header needs 12. The last two
  // are 12 bytes long and differ only in the signature, swapped or in lower case. In each case
  // version stays 0, so a rejected header must not leave its version bytes in the record.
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
  // The version splits into three ranges: below 0x0600001E nothing is found, from there to
  // 0x0A000FFF only the ASCII marker counts, and from 0x0A001000 only the UTF-16 one. Both sides
  // of each limit are listed, so an off-by-one in either comparison fails a case.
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
    // The version is recorded even when the document has no preview to find, unlike for a rejected
    // header.
    EXPECT_EQ(record.version, c.version);
    EXPECT_FALSE(record.zipArchive);
    EXPECT_EQ(record.dataPresent, c.found);
    EXPECT_EQ(plainBytes(record.imageData), c.found ? kImage : std::vector<uint8_t>{});
    if (c.found) {
      // The position just past the marker, where the preview record starts: 12 header bytes plus
      // 14 marker bytes give 26, and 12 plus 28 give 40.
      EXPECT_EQ(record.posBeginRead, c.utf16Marker ? 40 : 26);
    }
  }
}

// The search reads 1024-byte windows that overlap by the marker's length;
// a marker straddling any boundary must be found exactly once, in place.
TEST(RegularDocument, FindsMarkerAcrossWindowBoundaries) {
  for (int32_t version : {kAsciiMarkerVersion, kUtf16MarkerVersion}) {
    // Marker length in bytes; UTF-16 takes two bytes per character, hence 28 against 14. It is
    // also the overlap between windows, so the boundaries below depend on it.
    const size_t d = version >= kUtf16MarkerVersion ? 28 : 14;
    // Window k starts at 12 + k * (1024 - d); test around the first three.
    for (size_t window = 1; window <= 3; ++window) {
      // For d = 14 and window = 1 this is 12 + 1010 + 14 = 1036, the end of a first window that
      // covers bytes 12 to 1035. The next window starts at 1022.
      const size_t boundary = 12 + window * (1024 - d) + d;  // end of window k-1
      // Slides the marker one byte at a time over the boundary. With boundary 1036 and d = 14,
      // start runs from 1020 to 1038: wholly inside the first window, then each possible split,
      // then wholly behind it. At 1022 the marker fits both windows exactly.
      for (size_t start = boundary - d - 2; start <= boundary + 2; ++start) {
        SCOPED_TRACE(::testing::Message() << "d=" << d << " marker at " << start);
        // The padding sits between the 12-byte header and the marker, so start - 12 filler bytes
        // put the marker at offset start.
        auto bytes = makeDocument(kImage, {1, 2, 3, 4}, version, start - 12);
        Thumbnailer record = load(bytes);
        ASSERT_TRUE(record.dataPresent);
        EXPECT_EQ(record.posBeginRead, static_cast<int64_t>(start + d));
        EXPECT_EQ(plainBytes(record.imageData), kImage);
      }
    }
  }
}

// A long document made on demand: the header, then '.' up to its size but
// for the marker and a preview record at `markerAt`, if any, and zeros in
// a hole [holeFrom, holeTo), which dataFrom reports as a file does. It can
// also misbehave from an offset on, as disks and network file systems do:
// every read that would bring a byte at or past `failFrom` fails, and a
// read across `shortAt` stops there (the next one from there is whole).
// Reads and positional reads behave alike.
class LongDocument final : public SeekableInput {
 public:
  struct Shape {
    uint64_t size = 0;
    std::optional<uint64_t> markerAt;
    uint64_t failFrom = UINT64_MAX;
    uint64_t shortAt = UINT64_MAX;
    uint64_t holeFrom = 0;
    uint64_t holeTo = 0;
  };

  LongDocument(int32_t version, Shape shape) : shape_(shape), header_(documentHeader(version)) {
    tail_ = previewMarker(version >= kUtf16MarkerVersion);
    const auto record = previewRecord(kImage);
    tail_.insert(tail_.end(), record.begin(), record.end());
  }

  // How many bytes a read of `want` at `offset` brings, or nothing when it
  // fails.
  std::optional<size_t> delivered(uint64_t offset, size_t want) const {
    if (offset >= shape_.size) return 0;
    uint64_t n = std::min<uint64_t>(want, shape_.size - offset);
    if (shape_.shortAt > offset && shape_.shortAt < offset + n) n = shape_.shortAt - offset;
    if (offset + n > shape_.failFrom) return std::nullopt;
    return static_cast<size_t>(n);
  }

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
    const auto n = delivered(offset, buf.size());
    if (!n) return fail("read failed");
    bytesRead += *n;
    std::memset(buf.data(), '.', *n);
    const uint64_t zeroFrom = std::max(shape_.holeFrom, offset);
    const uint64_t zeroTo = std::min(shape_.holeTo, offset + *n);
    if (zeroFrom < zeroTo) std::memset(buf.data() + (zeroFrom - offset), 0, zeroTo - zeroFrom);
    overlay(header_, 0, offset, buf.first(*n));
    if (shape_.markerAt) overlay(tail_, *shape_.markerAt, offset, buf.first(*n));
    return *n;
  }

  uint64_t dataFrom(uint64_t offset) override {
    return offset >= shape_.holeFrom && offset < shape_.holeTo ? shape_.holeTo : offset;
  }

  Result<size_t> read(std::span<uint8_t> buf) override {
    auto n = readAt(static_cast<uint64_t>(pos_), buf);
    if (n) pos_ += static_cast<int64_t>(*n);
    return n;
  }

  Result<int64_t> seek(int64_t offset, Whence whence) override {
    const int64_t base = whence == Whence::Start     ? 0
                         : whence == Whence::Current ? pos_
                                                     : static_cast<int64_t>(shape_.size);
    if (base + offset < 0) return fail("seek failed");
    pos_ = base + offset;
    return pos_;
  }

 private:
  // Copies the part of `bytes` (placed at `at`) that falls in `buf` (placed
  // at `offset`).
  static void overlay(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t offset, std::span<uint8_t> buf) {
    const uint64_t from = std::max(at, offset);
    const uint64_t to = std::min(at + bytes.size(), offset + buf.size());
    if (from < to) std::memcpy(buf.data() + (from - offset), bytes.data() + (from - at), to - from);
  }

  Shape shape_;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> tail_;  // marker and record
  int64_t pos_ = 0;

 public:
  uint64_t bytesRead = 0;
};

// Where the search must find the marker's end: reading 1024-byte windows
// from offset 12, each starting where the last one ended less the marker's
// length, until one reads short or fails.
std::optional<int64_t> windowByWindow(const LongDocument& doc, const LongDocument::Shape& shape, size_t d) {
  for (uint64_t start = 12;; start += 1024 - d) {
    const auto n = doc.delivered(start, 1024);
    if (!n || *n == 0) return std::nullopt;
    if (shape.markerAt && *shape.markerAt >= start && *shape.markerAt + d <= start + *n) {
      return static_cast<int64_t>(*shape.markerAt + d);
    }
    if (*n < 1024) return std::nullopt;
  }
}

// The search finds the marker where window by window finds it, or finds
// none where that finds none.
void expectWindowByWindow(LongDocument& doc, const LongDocument::Shape& shape, size_t d) {
  const auto want = windowByWindow(doc, shape, d);
  Thumbnailer record;
  ASSERT_TRUE(record.testRegularFormat(doc));
  ASSERT_EQ(record.dataPresent, want.has_value());
  if (want) {
    ASSERT_EQ(record.posBeginRead, *want);
  }
}

// The window where the search would have stopped, one window boundary after
// another far into a long input: a marker just inside, on or across each
// boundary is found in place, also when the input ends right after it, and
// not when it ends one byte into it. Catches a search that reads ahead in
// larger blocks and mishandles the block's edge or the input's last part.
TEST(RegularDocument, FindsMarkerAtEveryBoundaryOfLongInputs) {
  const uint64_t recordBytes = previewRecord(kImage).size();
  for (int32_t version : {kAsciiMarkerVersion, kUtf16MarkerVersion}) {
    const uint64_t d = version >= kUtf16MarkerVersion ? 28 : 14;
    for (uint64_t window = 1; window <= 1100; ++window) {
      const uint64_t end = 12 + window * (1024 - d) + d;  // where window k-1 ends
      for (uint64_t at : {end - d - 1, end - d, end - d + 1, end - 1}) {
        for (uint64_t size : {at + d + recordBytes, at + d, at + d - 1}) {
          SCOPED_TRACE(::testing::Message() << "d=" << d << " marker at " << at << ", size " << size);
          LongDocument doc(version, {.size = size, .markerAt = at});
          Thumbnailer record;
          record.loadThumbnailData(doc, static_cast<int64_t>(size));
          ASSERT_EQ(record.dataPresent, size >= at + d);
          if (!record.dataPresent) continue;
          ASSERT_EQ(record.posBeginRead, static_cast<int64_t>(at + d));
          ASSERT_EQ(plainBytes(record.imageData), size > at + d ? kImage : std::vector<uint8_t>{});
        }
      }
    }
  }
}

// A hole the input reports is passed over unread, and the search ends as
// reading it would have: a marker just after a hole of about a GiB, the
// hole ending around a window boundary, is found in place; a UTF-16
// marker whose last byte, a zero, is the hole's first is found too (the
// window holding it is read); a hole to the end finds nothing. Catches a
// skip that moves the windows off their places or passes over a window
// that reaches out of the hole.
TEST(RegularDocument, HolesArePassedOverAsReadingThemWould) {
  const uint64_t recordBytes = previewRecord(kImage).size();
  for (int32_t version : {kAsciiMarkerVersion, kUtf16MarkerVersion}) {
    const uint64_t d = version >= kUtf16MarkerVersion ? 28 : 14;
    const uint64_t end = 12 + 1'000'000 * (1024 - d) + d;  // where a window ends
    struct Case {
      uint64_t holeFrom, holeTo, markerAt;
    };
    std::vector<Case> cases;
    for (uint64_t holeTo : {end - d - 1, end - d, end - 1, end, end + 1}) {
      for (uint64_t after : {uint64_t{0}, uint64_t{1}, d, uint64_t{1024}}) cases.push_back({5000, holeTo, holeTo + after});
    }
    if (d == 28) cases.push_back({end - 1, end + 4096, end - d});
    for (const Case& c : cases) {
      for (bool ends : {false, true}) {
        LongDocument::Shape shape{.size = ends ? c.holeTo : c.markerAt + d + recordBytes,
                                  .markerAt = c.markerAt,
                                  .holeFrom = c.holeFrom,
                                  .holeTo = c.holeTo};
        if (ends) shape.markerAt.reset();
        SCOPED_TRACE(::testing::Message() << "d=" << d << " hole " << c.holeFrom << ".." << c.holeTo
                                          << (ends ? ", then the end" : ", marker at ") << c.markerAt);
        LongDocument doc(version, shape);
        ASSERT_NO_FATAL_FAILURE(expectWindowByWindow(doc, shape, d));
        if (c.holeTo - c.holeFrom > (uint64_t{1} << 20)) {
          EXPECT_LT(doc.bytesRead, uint64_t{4} << 20);
        }
      }
    }
  }
}

// A read that fails or comes back short ends the search where reading
// window by window ends it, whatever the search reads at once: a marker
// before that point is found, one after it is not. The first 600 windows
// hold more than two blocks of a search that reads 256 KiB at once.
TEST(RegularDocument, ReadErrorsAndShortReadsEndTheSearchAsWindowByWindow) {
  for (int32_t version : {kAsciiMarkerVersion, kUtf16MarkerVersion}) {
    const uint64_t d = version >= kUtf16MarkerVersion ? 28 : 14;
    for (uint64_t window = 0; window <= 600; ++window) {
      const uint64_t end = 12 + window * (1024 - d) + 1024;  // where window k ends
      for (uint64_t fault : {end - 1, end, end + 1}) {
        for (uint64_t at : {fault - d - 1, fault - d, fault - d + 1}) {
          for (bool error : {true, false}) {
            LongDocument::Shape shape{.size = fault + 4000, .markerAt = at};
            (error ? shape.failFrom : shape.shortAt) = fault;
            SCOPED_TRACE(::testing::Message() << "d=" << d << (error ? " error" : " short read") << " at " << fault
                                              << ", marker at " << at);
            LongDocument doc(version, shape);
            ASSERT_NO_FATAL_FAILURE(expectWindowByWindow(doc, shape, d));
          }
        }
      }
    }
  }
}

TEST(RegularDocument, FirstOfTwoMarkersWins) {
  // Differs from the first record in both image and colour, so taking either value from the wrong
  // record is noticed.
  const std::vector<uint8_t> second = {'M', 'M', 0, 42};
  // With no padding the first marker is at 12, inside the first window. With 3000 it moves to
  // 3012, which only the third window (2032 to 3055) covers, so the search has to advance before
  // it meets either marker.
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
  // The declared length decides, not the bytes that follow: 10 declared with 50 present loads 10.
  // The upper limit is 52428800 bytes (50 MiB) inclusive. A length of 0, one above the limit or
  // one running past the end leaves the image empty, while dataPresent stays true because the
  // marker was found.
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
    // The record is assembled by hand so that its length can disagree with its content: four
    // colour bytes, a little-endian 32-bit length, then the filler.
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
  // Leaves 1 to 13 bytes of the marker at the very end. Behind 12 + 2000 bytes the fragment falls
  // in the second window, which the stream fills only partly, so a partial match at the end must
  // not count.
  for (size_t cut = 1; cut < marker.size(); ++cut) {
    auto bytes = documentHeader(kAsciiMarkerVersion);
    bytes.insert(bytes.end(), 2000, '.');
    bytes.insert(bytes.end(), marker.begin(), marker.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(load(bytes).dataPresent) << cut;
  }
}

TEST(RegularDocument, RecordCutShortKeepsColourButNoImage) {
  // The colour comes before the length and is complete, while only two of the four length bytes
  // exist. The colour must therefore be stored before the length is read.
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
  // The first three stored bytes come out in reverse order and alpha is always 255. Four zero
  // bytes give white, but zero colour bytes with a non-zero fourth give black, so the fourth byte
  // matters only when the other three are zero.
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
  // The record around these ten bytes is well formed, so loading succeeds and the failure comes
  // from decoding. The message differs from the one for a document without a preview.
  const std::vector<uint8_t> notTiff = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
  EXPECT_EQ(extractError(makeDocument(notTiff)), "unexpected EOF");
}

TEST(Extract, UnseekableInputReportsMeasuringError) {
  // The name given here comes back in the message: the input's own seek error is kept and prefixed
  // with the step that failed.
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
    // The second round starts at offset 17, already past the 12-byte header, so reading on from
    // the current position would miss the signature.
    ASSERT_TRUE(withPreview.seek(17 * round, Whence::Start));
    auto first = Extract(record, withPreview, sink, 8, 8);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "unexpected EOF");
    EXPECT_TRUE(record.dataPresent);
    // Reuses the record that still holds the first document's image and flags. Without a reset,
    // the old preview would be taken for this document's.
    auto second = Extract(record, withoutPreview, sink, 8, 8);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "no thumbnail data found in file");
    EXPECT_FALSE(record.dataPresent);
    EXPECT_TRUE(record.imageData.empty());
  }
}

}  // namespace
}  // namespace ostrel::thumbnailer
