// What every extraction must leave behind: a complete PNG of the requested
// size, or, after a failure, nothing at all (the sink never fails).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.hpp"

namespace ostrel::fuzz {

inline void checkOutput(bool succeeded, const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  if (!succeeded) {
    if (!png.empty()) __builtin_trap();
    return;
  }
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (png.size() < 8 + 25 + 12 || std::memcmp(png.data(), kSignature, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0 || loadBe32(png.data() + 16) != width ||
      loadBe32(png.data() + 20) != height ||
      std::memcmp(png.data() + png.size() - 12, kIend, 12) != 0) {
    __builtin_trap();
  }
}

}  // namespace ostrel::fuzz
