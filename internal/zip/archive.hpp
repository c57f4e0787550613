// A ZIP archive opened from a source that reads at absolute positions: the
// member list in central-directory order. Members are read with
// OpenMember (member_reader.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagDataDescriptor = 1 << 3;

// One central directory entry, with ZIP64 values already applied.
struct Member {
  // The stored name bytes exactly: may hold any byte, NUL included; never
  // converted, cleaned or checked. Compare it as a whole, length and bytes.
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t headerOffset = 0;  // of the local header, as recorded
};

struct Archive {
  ReaderAt* source = nullptr;  // not owned; must outlive the archive
  uint64_t length = 0;         // the source's length in bytes
  // Count of bytes in front of the archive proper, added to every recorded
  // offset.
  uint64_t base = 0;
  std::vector<Member> members;  // central-directory order, duplicates kept
};

// Opens the archive that ends at `length`. Fails when there is no end
// record, when the directory does not fit between the archive's start and
// its end record, or when the recorded entry count disagrees, in its low 16
// bits, with the entries found. A member whose own fields are damaged stays
// in the list and fails only when opened.
Result<Archive> OpenArchive(ReaderAt& source, uint64_t length);

}  // namespace ostrel::zip
