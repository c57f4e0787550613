// A ZIP archive opened from a source that reads at absolute positions: its
// central directory walked one entry at a time, in directory order, through
// a window of bounded size, so that memory never depends on how many
// entries the directory lists. Members are read with OpenMember
// (member_reader.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/buffer.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace ostrel::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagDataDescriptor = 1 << 3;

// The directory is read this many bytes at a time (fewer where it is
// smaller): more than its largest entry (46 bytes and three fields of up to
// 65535), so the window is allocated once and never grows.
inline constexpr size_t kDirectoryReadSize = 1 << 20;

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
};

// The central directory's entries, read in order. The archive is known good
// only once next() has reported the end: until then its entries may be
// listed by an archive that the count check refuses.
class DirectoryReader {
 public:
  const Archive& archive() const { return archive_; }

  // The next entry, valid until the following call; nullptr at the end of
  // the directory, which comes at its recorded size or at the first bytes
  // that are not a whole entry, when the entries listed agree with the
  // recorded count in its low 16 bits. Fails when they disagree, or when a
  // read fails. Once the end or a failure has been reported, every later
  // call repeats it. An entry whose own fields are damaged is still listed;
  // it fails only when opened. Listing an entry allocates nothing.
  Result<const Member*> next();

 private:
  friend Result<DirectoryReader> OpenDirectory(ReaderAt& source, uint64_t length);
  DirectoryReader() = default;

  Result<const Member*> advance();
  // The window's bytes from pos_ on, refilled from pos_ unless `count` of
  // them are already there; count is at most the bytes left and at most
  // the window's size.
  Result<const uint8_t*> peek(size_t count) {
    if (pos_ - windowPos_ + count <= windowFill_) [[likely]] {
      return window_.data() + (pos_ - windowPos_);
    }
    return refill(count);
  }
  Result<const uint8_t*> refill(size_t count);

  Archive archive_;
  Member member_;  // the entry last listed
  ByteBuffer window_;
  std::optional<Error> failure_;
  bool ended_ = false;
  uint64_t pos_ = 0;  // absolute position of the next entry
  uint64_t end_ = 0;  // absolute end of the directory
  uint64_t recordedCount_ = 0;
  uint64_t listed_ = 0;
  uint64_t windowPos_ = 0;   // absolute position of window_[0]
  uint64_t windowFill_ = 0;  // bytes of window_ read
};

// Opens the directory of the archive that ends at `length`. Fails when
// there is no end record, or when the directory does not fit between the
// archive's start and its end record; the count is checked at the end of
// the walk (DirectoryReader::next).
Result<DirectoryReader> OpenDirectory(ReaderAt& source, uint64_t length);

}  // namespace ostrel::zip
