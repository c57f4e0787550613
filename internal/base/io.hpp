// The one reading shape every source shares (files, ZIP members, memory),
// and the one place that insists on a whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel {

// Reads in order from a read position.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; fewer are not an error, and 0 (for a
  // non-empty buf) means the source has ended.
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

// Reads at absolute positions without moving any read position.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at `offset`; fewer are not an error, and 0
  // (for a non-empty buf) means the source ends at or before `offset`.
  virtual Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) = 0;
  // The first position at or after `offset` that may hold a byte other than
  // zero: every byte from `offset` up to it reads as zero, or the source
  // ends first. `offset` itself where the source cannot tell (the default).
  // A file says where a hole in it ends, so a search need not read it.
  virtual uint64_t dataFrom(uint64_t offset) { return offset; }
};

// Where encoded output goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of bytes or fails with the cause (e.g. "write OUT: reason").
  virtual Result<void> write(std::span<const uint8_t> bytes) = 0;
};

enum class Whence { Start, Current, End };

// Fills buf completely from the reader. Fails with the reader's own error,
// or with an InvalidData error when the source ends first or claims more
// bytes than were asked for. Bytes read before a failure count for nothing.
Result<void> readExactly(Reader& reader, std::span<uint8_t> buf);

// Fills buf completely from `offset`, with the failures of readExactly.
Result<void> readExactlyAt(ReaderAt& source, uint64_t offset, std::span<uint8_t> buf);

}  // namespace ostrel
