/*
 * Names the cache folder for a thumbnail size and reads two text fields from the head of a PNG by
 * stepping over its chunks, decoding no pixels.
 */
#include "cache.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace ostrel::batch {

std::optional<std::string_view> CacheFlavour(int64_t side) {
  switch (side) {
    case 128: return "normal";
    case 256: return "large";
    case 512: return "x-large";
    case 1024: return "xx-large";
    default: return std::nullopt;
  }
}

EntryText ReadEntryText(std::span<const uint8_t> head) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EntryText entry;
  if (head.size() < 8 || std::memcmp(head.data(), kSignature, 8) != 0) return entry;
  size_t at = 8;
  // Each chunk: length, type, data, CRC. The CRC is not checked: a damaged
  // entry at worst looks stale and is made again.
  while (head.size() - at >= 12) {
    const uint32_t length = loadBe32(head.data() + at);
    const uint8_t* type = head.data() + at + 4;
    // Compared by subtraction so that a length near 2^32 cannot wrap an addition; the loop
    // condition keeps the right side from going below zero. A chunk cut off by the end of `head`
    // stops the walk.
    if (length > head.size() - at - 12) break;
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "tEXt", 4) == 0) {
      const std::string_view data(reinterpret_cast<const char*>(type + 4), length);
      const size_t nul = data.find('\0');
      if (nul != std::string_view::npos) {
        const std::string_view key = data.substr(0, nul);
        const std::string_view value = data.substr(nul + 1);
        if (key == "Thumb::URI") entry.uri = std::string(value);
        if (key == "Thumb::MTime") entry.mtime = std::string(value);
      }
    }
    // Four bytes each of length, type and CRC surround the data, so a chunk with 5 bytes of data
    // advances 17.
    at += 12 + size_t{length};
  }
  return entry;
}

}  // namespace ostrel::batch
