// Central-directory entries with no name, no extra field and no comment,
// all pointing at the archive's first local header: the smallest entries a
// directory can hold (46 bytes), and so the most a package of a given size
// can list.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>

namespace ostrel::bench {

inline constexpr uint64_t kNamelessEntrySize = 46;

// Writes `count` such entries to `out`, a megabyte at a time.
inline void writeNamelessEntries(std::ostream& out, uint64_t count) {
  std::string entry(kNamelessEntrySize, '\0');
  entry[0] = 'P';
  entry[1] = 'K';
  entry[2] = 1;
  entry[3] = 2;
  entry[4] = 20;  // version made by
  entry[6] = 20;  // version needed
  constexpr uint64_t kPerBlock = (1 << 20) / kNamelessEntrySize;
  std::string block;
  block.reserve(kPerBlock * kNamelessEntrySize);
  for (uint64_t i = 0; i < kPerBlock; ++i) block += entry;
  for (uint64_t left = count; left > 0;) {
    const uint64_t n = left < kPerBlock ? left : kPerBlock;
    out.write(block.data(), static_cast<std::streamsize>(n * kNamelessEntrySize));
    left -= n;
  }
}

}  // namespace ostrel::bench
