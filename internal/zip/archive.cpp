#include "zip/archive.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "zip/end_record.hpp"
#include "base/io.hpp"

namespace ostrel::zip {
namespace {

constexpr uint32_t kDirectorySignature = 0x02014b50;  // "PK\1\2"
constexpr size_t kDirectoryHeaderSize = 46;
// Offsets of the central directory header fields read, from its signature.
constexpr size_t kHeaderFlags = 8;
constexpr size_t kHeaderMethod = 10;
constexpr size_t kHeaderCrc32 = 16;
constexpr size_t kHeaderCompressedSize = 20;
constexpr size_t kHeaderUncompressedSize = 24;
constexpr size_t kHeaderNameSize = 28;
constexpr size_t kHeaderExtraSize = 30;
constexpr size_t kHeaderCommentSize = 32;
constexpr size_t kHeaderLocalOffset = 42;
constexpr uint16_t kZip64ExtraId = 0x0001;
// An extra field block: a 16-bit id and a 16-bit data size, then the data.
constexpr size_t kExtraBlockHeaderSize = 4;
constexpr uint32_t kAllOnes32 = 0xFFFFFFFF;
// Directory bytes read at a time; a header with the largest name, extra
// field and comment (46 + 3 * 65535 bytes) grows the window once.
constexpr size_t kWindowSize = 64 * 1024;

// Sequential view of [pos, end) of the source through a bounded window.
class Cursor {
 public:
  Cursor(ReaderAt& source, uint64_t pos, uint64_t end) : source_(source), pos_(pos), end_(end) {}

  uint64_t remaining() const { return end_ - pos_; }

  // The next `count` bytes, which the caller has checked against remaining().
  Result<const uint8_t*> peek(size_t count) {
    if (pos_ < windowPos_ || pos_ - windowPos_ + count > windowFill_) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(std::max(count, kWindowSize), remaining()));
      if (window_.size() < want) window_.resize(want);
      OSTREL_TRY(readExactlyAt(source_, pos_, std::span(window_).first(want)));
      windowPos_ = pos_;
      windowFill_ = want;
    }
    return window_.data() + (pos_ - windowPos_);
  }

  void skip(size_t count) { pos_ += count; }

 private:
  ReaderAt& source_;
  uint64_t pos_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t windowPos_ = 0;
  size_t windowFill_ = 0;
};

// Takes ZIP64 values for the fields that hold all-ones, in the order
// uncompressed size, compressed size, offset. A malformed extra field ends
// the parse and leaves the recorded values; it never refuses the archive.
void applyZip64Extra(const uint8_t* extra, size_t size, Member& m) {
  while (size >= kExtraBlockHeaderSize) {
    const uint16_t id = loadLe16(extra);
    const size_t blockSize = loadLe16(extra + 2);
    if (blockSize > size - kExtraBlockHeaderSize) return;
    if (id == kZip64ExtraId) {
      const uint8_t* p = extra + kExtraBlockHeaderSize;
      size_t left = blockSize;
      for (uint64_t* field : {&m.uncompressedSize, &m.compressedSize, &m.headerOffset}) {
        if (*field != kAllOnes32) continue;
        if (left < 8) return;
        *field = loadLe64(p);
        p += 8;
        left -= 8;
      }
      return;
    }
    extra += kExtraBlockHeaderSize + blockSize;
    size -= kExtraBlockHeaderSize + blockSize;
  }
}

// Where the directory starts: its end minus its size minus its recorded
// offset gives the bytes prepended to the archive; offsets that were
// already adjusted for them (the directory really starts at its recorded
// offset) mean none.
Result<uint64_t> findBase(ReaderAt& source, uint64_t length, const EndRecord& end) {
  if (end.directorySize > end.directoryEnd) return fail("central directory larger than the archive");
  const uint64_t start = end.directoryEnd - end.directorySize;
  if (end.directoryOffset > start) return fail("central directory offset past its end");
  const uint64_t base = start - end.directoryOffset;
  if (base > 0 && inRange(end.directoryOffset, kDirectoryHeaderSize, length)) {
    uint8_t sig[4];
    OSTREL_TRY(readExactlyAt(source, end.directoryOffset, sig));
    if (loadLe32(sig) == kDirectorySignature) return 0;
  }
  return base;
}

Result<Archive> openArchive(ReaderAt& source, uint64_t length) {
  OSTREL_ASSIGN_OR_RETURN(EndRecord end, findEndRecord(source, length));
  Archive archive;
  archive.source = &source;
  archive.length = length;
  OSTREL_ASSIGN_OR_RETURN(archive.base, findBase(source, length, end));
  // Both terms are bounded by directoryEnd, itself inside the archive.
  const uint64_t start = archive.base + end.directoryOffset;
  if (!inRange(start, end.directorySize, length)) return fail("central directory outside the archive");

  Cursor cursor(source, start, start + end.directorySize);
  while (cursor.remaining() >= kDirectoryHeaderSize) {
    OSTREL_ASSIGN_OR_RETURN(const uint8_t* h, cursor.peek(kDirectoryHeaderSize));
    if (loadLe32(h) != kDirectorySignature) break;
    const size_t nameSize = loadLe16(h + kHeaderNameSize);
    const size_t extraSize = loadLe16(h + kHeaderExtraSize);
    const size_t commentSize = loadLe16(h + kHeaderCommentSize);
    const size_t total = kDirectoryHeaderSize + nameSize + extraSize + commentSize;
    if (total > cursor.remaining()) break;
    OSTREL_ASSIGN_OR_RETURN(h, cursor.peek(total));
    Member& m = archive.members.emplace_back();
    m.flags = loadLe16(h + kHeaderFlags);
    m.method = loadLe16(h + kHeaderMethod);
    m.crc32 = loadLe32(h + kHeaderCrc32);
    m.compressedSize = loadLe32(h + kHeaderCompressedSize);
    m.uncompressedSize = loadLe32(h + kHeaderUncompressedSize);
    m.headerOffset = loadLe32(h + kHeaderLocalOffset);
    m.name.assign(reinterpret_cast<const char*>(h + kDirectoryHeaderSize), nameSize);
    applyZip64Extra(h + kDirectoryHeaderSize + nameSize, extraSize, m);
    cursor.skip(total);
  }
  // Only the low 16 bits are compared: writers that do not use ZIP64 let the
  // classic count wrap past 65535.
  if ((archive.members.size() & 0xFFFF) != (end.entryCount & 0xFFFF)) {
    return fail("entry count disagrees with the central directory");
  }
  return archive;
}

}  // namespace

Result<Archive> OpenArchive(ReaderAt& source, uint64_t length) {
  return guardAllocation([&] { return openArchive(source, length); });
}

}  // namespace ostrel::zip
