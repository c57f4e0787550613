// A source that reads at absolute positions without moving any read
// position; the ZIP reader needs nothing more of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel {

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at `offset`. Fewer bytes (possibly 0) mean
  // the source ends there.
  virtual Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) = 0;
};

}  // namespace ostrel
