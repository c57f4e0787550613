// Where encoded output goes.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace ostrel {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of bytes or fails with the cause (e.g. "write OUT: reason").
  virtual Result<void> write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace ostrel
