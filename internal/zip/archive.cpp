#include "zip/archive.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "zip/end_record.hpp"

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
// The largest entry: the fixed header and three fields of 16-bit length.
constexpr size_t kMaxNameSize = 65535;
constexpr size_t kMaxEntrySize = kDirectoryHeaderSize + 3 * 65535;
static_assert(kMaxEntrySize <= kDirectoryReadSize, "an entry must fit the window whole");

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

}  // namespace

Result<DirectoryReader> OpenDirectory(ReaderAt& source, uint64_t length) {
  return guardAllocation([&]() -> Result<DirectoryReader> {
    OSTREL_ASSIGN_OR_RETURN(EndRecord end, findEndRecord(source, length));
    DirectoryReader reader;
    reader.archive_.source = &source;
    reader.archive_.length = length;
    OSTREL_ASSIGN_OR_RETURN(reader.archive_.base, findBase(source, length, end));
    // Both terms are bounded by directoryEnd, itself inside the archive.
    const uint64_t start = reader.archive_.base + end.directoryOffset;
    if (!inRange(start, end.directorySize, length)) {
      return fail("central directory outside the archive");
    }
    reader.pos_ = start;
    reader.end_ = start + end.directorySize;
    reader.recordedCount_ = end.entryCount;
    // The directory's size, checked against the archive, bounds both.
    reader.window_.allocate(
        static_cast<size_t>(std::min<uint64_t>(kDirectoryReadSize, end.directorySize)));
    reader.member_.name.reserve(
        static_cast<size_t>(std::min<uint64_t>(kMaxNameSize, end.directorySize)));
    return reader;
  });
}

// Refills from the entry's start, so that an entry is always whole in the
// window: the bytes of it read before are read again.
Result<const uint8_t*> DirectoryReader::refill(size_t count) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), end_ - pos_));
  OSTREL_DCHECK(count <= want);
  OSTREL_TRY(readExactlyAt(*archive_.source, pos_, std::span(window_.data(), want)));
  windowPos_ = pos_;
  windowFill_ = want;
  return window_.data();
}

Result<const Member*> DirectoryReader::advance() {
  if (end_ - pos_ >= kDirectoryHeaderSize) {
    OSTREL_ASSIGN_OR_RETURN(const uint8_t* h, peek(kDirectoryHeaderSize));
    const size_t nameSize = loadLe16(h + kHeaderNameSize);
    const size_t extraSize = loadLe16(h + kHeaderExtraSize);
    const size_t commentSize = loadLe16(h + kHeaderCommentSize);
    const size_t total = kDirectoryHeaderSize + nameSize + extraSize + commentSize;
    if (loadLe32(h) == kDirectorySignature && total <= end_ - pos_) {
      OSTREL_ASSIGN_OR_RETURN(h, peek(total));
      Member& m = member_;
      m.flags = loadLe16(h + kHeaderFlags);
      m.method = loadLe16(h + kHeaderMethod);
      m.crc32 = loadLe32(h + kHeaderCrc32);
      m.compressedSize = loadLe32(h + kHeaderCompressedSize);
      m.uncompressedSize = loadLe32(h + kHeaderUncompressedSize);
      m.headerOffset = loadLe32(h + kHeaderLocalOffset);
      // Within the capacity reserved at the open: no allocation.
      m.name.clear();
      if (nameSize > 0) m.name.append(reinterpret_cast<const char*>(h + kDirectoryHeaderSize), nameSize);
      applyZip64Extra(h + kDirectoryHeaderSize + nameSize, extraSize, m);
      pos_ += total;
      ++listed_;
      return &member_;
    }
  }
  // Only the low 16 bits are compared: writers that do not use ZIP64 let the
  // classic count wrap past 65535.
  if ((listed_ & 0xFFFF) != (recordedCount_ & 0xFFFF)) {
    return fail("entry count disagrees with the central directory");
  }
  ended_ = true;
  return nullptr;
}

Result<const Member*> DirectoryReader::next() {
  return guardAllocation([&]() -> Result<const Member*> {
    if (failure_) return std::unexpected(*failure_);
    if (ended_) return nullptr;
    auto entry = advance();
    if (!entry) failure_ = entry.error();
    return entry;
  });
}

}  // namespace ostrel::zip
