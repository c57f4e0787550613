#include "png/row_filter.hpp"

#include <cstdint>
#include <cstring>

namespace ostrel::png {
namespace {

// |int8(v)| for a byte v: min(v, -v) in unsigned 8-bit arithmetic, which
// maps 128 to 128 and lets the compiler use byte-wide minimum instructions.
inline uint8_t magnitude(uint8_t v) {
  const uint8_t neg = static_cast<uint8_t>(-v);
  return v < neg ? v : neg;
}

// One pass over the row computes all five candidates and their scores. With
// the pixel size a constant, the loop has no branches and the compiler turns
// it into vector code.
template <size_t Bpp>
void filterRowFixed(const uint8_t* __restrict raw, const uint8_t* __restrict prior, size_t n,
                    uint8_t* __restrict scratch, uint8_t* __restrict out) {
  uint8_t* __restrict up = scratch;
  uint8_t* __restrict paeth = scratch + n;
  uint8_t* __restrict sub = scratch + 2 * n;
  uint8_t* __restrict average = scratch + 3 * n;
  // The bytes left of each pixel; the caller provides Bpp zeros before both
  // rows, so these pointers stay inside their buffers.
  const uint8_t* left = raw - Bpp;
  const uint8_t* upLeft = prior - Bpp;
  uint32_t scoreUp = 0, scorePaeth = 0, scoreNone = 0, scoreSub = 0, scoreAverage = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = raw[i];
    const uint8_t a = left[i];
    const uint8_t b = prior[i];
    const uint8_t c = upLeft[i];
    const int16_t pa = static_cast<int16_t>(b > c ? b - c : c - b);
    const int16_t pb = static_cast<int16_t>(a > c ? a - c : c - a);
    const int16_t sum = static_cast<int16_t>(a + b - 2 * c);
    const int16_t pc = static_cast<int16_t>(sum < 0 ? -sum : sum);
    const uint8_t predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);

    const uint8_t vUp = static_cast<uint8_t>(x - b);
    const uint8_t vPaeth = static_cast<uint8_t>(x - predicted);
    const uint8_t vSub = static_cast<uint8_t>(x - a);
    const uint8_t vAverage = static_cast<uint8_t>(x - ((a + b) >> 1));
    up[i] = vUp;
    paeth[i] = vPaeth;
    sub[i] = vSub;
    average[i] = vAverage;
    scoreUp += magnitude(vUp);
    scorePaeth += magnitude(vPaeth);
    scoreNone += magnitude(x);
    scoreSub += magnitude(vSub);
    scoreAverage += magnitude(vAverage);
  }

  uint8_t type = kUp;
  const uint8_t* best = up;
  uint32_t bestScore = scoreUp;
  auto consider = [&](uint8_t candidate, const uint8_t* bytes, uint32_t score) {
    if (score < bestScore) {
      type = candidate;
      best = bytes;
      bestScore = score;
    }
  };
  consider(kPaeth, paeth, scorePaeth);
  consider(kNone, raw, scoreNone);
  consider(kSub, sub, scoreSub);
  consider(kAverage, average, scoreAverage);
  out[0] = type;
  std::memcpy(out + 1, best, n);
}

}  // namespace

void filterRow(const uint8_t* raw, const uint8_t* prior, size_t rowBytes, size_t bpp,
               uint8_t* scratch, uint8_t* out) {
  if (bpp == 3) {
    filterRowFixed<3>(raw, prior, rowBytes, scratch, out);
  } else {
    filterRowFixed<4>(raw, prior, rowBytes, scratch, out);
  }
}

}  // namespace ostrel::png
