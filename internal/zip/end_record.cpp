/*
 * Turns the tail of an archive into the directory's size, offset, end position and entry count.
 * findEndRecord picks the classic record and copies its fields into an EndRecord; applyZip64
 * replaces them when a field is all-ones and a ZIP64 locator sits directly in front.
 * readZip64Record tests one candidate position and writes to the result only on a match, so
 * applyZip64 can go on to a second candidate.
 */
#include "zip/end_record.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::zip {
namespace {

// Offsets of the fields read, from each record's signature.
constexpr size_t kEndDisk = 4;
constexpr size_t kEndDirectoryDisk = 6;
constexpr size_t kEndEntriesOnDisk = 8;
constexpr size_t kEndEntries = 10;
constexpr size_t kEndDirectorySize = 12;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kEndCommentSize = 20;
constexpr size_t kLocatorRecordOffset = 8;
constexpr size_t kZip64EndEntries = 32;
constexpr size_t kZip64EndDirectorySize = 40;
constexpr size_t kZip64EndDirectoryOffset = 48;

// The ZIP64 record at `offset`, if one starts there and ends before the
// locator at `locatorPos`.
Result<bool> readZip64Record(ReaderAt& source, uint64_t offset, uint64_t locatorPos,
                             EndRecord& out) {
  // The offset may come raw from the file, so a bad one answers false instead of failing, and the
  // caller can still try the other position.
  if (!inRange(offset, kZip64EndRecordSize, locatorPos)) return false;
  uint8_t rec[kZip64EndRecordSize];
  OSTREL_TRY(readExactlyAt(source, offset, rec));
  if (loadLe32(rec) != kZip64EndSignature) return false;
  out.entryCount = loadLe64(rec + kZip64EndEntries);
  out.directorySize = loadLe64(rec + kZip64EndDirectorySize);
  out.directoryOffset = loadLe64(rec + kZip64EndDirectoryOffset);
  // findBase counts unexplained bytes in front of this position as prepended. Keeping the classic
  // record's position would add the 56-byte record and the 20-byte locator, a base 76 too large.
  out.directoryEnd = offset;
  return true;
}

Result<void> applyZip64(ReaderAt& source, uint64_t endPos, EndRecord& out) {
  if (endPos < kZip64LocatorSize) return {};
  const uint64_t locatorPos = endPos - kZip64LocatorSize;
  uint8_t loc[kZip64LocatorSize];
  OSTREL_TRY(readExactlyAt(source, locatorPos, loc));
  // Without a locator the classic values stand: all-ones counts also occur
  // in archives that simply hold 65535 members.
  if (loadLe32(loc) != kZip64LocatorSignature) return {};
  // Prepended bytes make this offset miss: with 100 of them, a record recorded at 5000 sits at
  // 5100, and the second try, in front of the locator, finds it.
  OSTREL_ASSIGN_OR_RETURN(bool atOffset,
                   readZip64Record(source, loadLe64(loc + kLocatorRecordOffset), locatorPos, out));
  if (atOffset) return {};
  if (locatorPos >= kZip64EndRecordSize) {
    OSTREL_ASSIGN_OR_RETURN(bool before, readZip64Record(source, locatorPos - kZip64EndRecordSize,
                                                  locatorPos, out));
    if (before) return {};
  }
  return fail("ZIP64 end record not found");
}

}  // namespace

Result<EndRecord> findEndRecord(ReaderAt& source, uint64_t length) {
  if (length < kEndRecordSize) return fail("not a ZIP archive: too short");
  const uint64_t tailSize = std::min(length, kEndRecordSize + kMaxCommentSize);
  const uint64_t tailStart = length - tailSize;
  std::vector<uint8_t> tail(tailSize);
  OSTREL_TRY(readExactlyAt(source, tailStart, tail));

  // Search backwards so that the last fitting signature wins.
  const uint8_t* rec = nullptr;
  // Starts at the last position where 22 bytes fit and includes 0: for a 22-byte archive the body
  // runs once, with i at 0.
  for (size_t i = tailSize - kEndRecordSize + 1; i-- > 0;) {
    const uint8_t* p = tail.data() + i;
    if (loadLe32(p) != kEndSignature) continue;
    // A signature met by chance is passed over when the comment length read there runs past the
    // end.
    if (i + kEndRecordSize + loadLe16(p + kEndCommentSize) <= tailSize) {
      rec = p;
      break;
    }
  }
  if (rec == nullptr) return fail("not a ZIP archive: no end of central directory record");

  EndRecord out;
  const uint16_t disk = loadLe16(rec + kEndDisk);
  const uint16_t directoryDisk = loadLe16(rec + kEndDirectoryDisk);
  const uint16_t entriesOnDisk = loadLe16(rec + kEndEntriesOnDisk);
  const uint16_t entries = loadLe16(rec + kEndEntries);
  const uint32_t size = loadLe32(rec + kEndDirectorySize);
  const uint32_t offset = loadLe32(rec + kEndDirectoryOffset);
  out.entryCount = entries;
  out.directorySize = size;
  out.directoryOffset = offset;
  out.directoryEnd = tailStart + static_cast<uint64_t>(rec - tail.data());
  if (disk == 0xFFFF || directoryDisk == 0xFFFF || entriesOnDisk == 0xFFFF || entries == 0xFFFF ||
      size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    OSTREL_TRY(applyZip64(source, out.directoryEnd, out));
  }
  return out;
}

}  // namespace ostrel::zip
