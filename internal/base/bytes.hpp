// Unaligned integer loads from byte buffers. Callers check bounds first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ostrel {

inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(loadLe32(p)) | (static_cast<uint64_t>(loadLe32(p + 4)) << 32);
}
inline uint16_t loadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t loadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// One load and at most one byte swap: bit readers refill from it.
inline uint64_t loadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}
inline void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Loads and stores in a byte order read from the data itself: big-endian
// when `big` is true. Inner loops take the order as a template argument so
// that it is settled outside them.
template <bool Big>
inline uint16_t load16(const uint8_t* p) {
  return Big ? loadBe16(p) : loadLe16(p);
}
template <bool Big>
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(Big ? v >> 8 : v);
  p[1] = static_cast<uint8_t>(Big ? v : v >> 8);
}
inline uint16_t load16(const uint8_t* p, bool big) { return big ? loadBe16(p) : loadLe16(p); }
inline uint32_t load32(const uint8_t* p, bool big) { return big ? loadBe32(p) : loadLe32(p); }
inline void store16(uint8_t* p, uint16_t v, bool big) { big ? store16<true>(p, v) : store16<false>(p, v); }

}  // namespace ostrel
