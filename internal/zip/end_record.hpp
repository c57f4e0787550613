// Locating the central directory: the end of central directory record near
// the end of the archive and, when the classic record says so, the ZIP64
// locator and record.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::zip {

inline constexpr uint32_t kEndSignature = 0x06054b50;          // "PK\5\6"
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;     // "PK\6\6"
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
inline constexpr uint64_t kEndRecordSize = 22;
inline constexpr uint64_t kMaxCommentSize = 65535;
inline constexpr uint64_t kZip64LocatorSize = 20;
inline constexpr uint64_t kZip64EndRecordSize = 56;  // without extensible data

// What the end records say about the central directory.
struct EndRecord {
  uint64_t entryCount = 0;       // total entries as recorded
  uint64_t directorySize = 0;    // bytes
  uint64_t directoryOffset = 0;  // as recorded, relative to the archive's start
  // Absolute position of the record that follows the directory: the ZIP64
  // end record when one is used, else the classic end record.
  uint64_t directoryEnd = 0;
};

// Finds the end record of an archive of `length` bytes: the last "PK\5\6"
// within the final 22 + 65535 bytes whose comment fits the bytes after it.
// When any of its disk, count, size or offset fields holds all-ones and
// a ZIP64 locator precedes it, the ZIP64 record supplies every value: taken
// at the locator's offset, or else directly in front of the locator, where
// it sits when bytes were prepended to the archive.
Result<EndRecord> findEndRecord(ReaderAt& source, uint64_t length);

}  // namespace ostrel::zip
