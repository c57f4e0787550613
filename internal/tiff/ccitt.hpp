// CCITT bilevel decoding for TIFF Compression 3 (T.4, one- and
// two-dimensional) and 4 (T.6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace ostrel::tiff {

enum class CcittScheme {
  // T.4 one-dimensional: each row is a sequence of white and black runs,
  // after an EOL or straight after the row before.
  Group3OneD,
  // T.4 with T4Options bit 0 set: each EOL is followed by a tag bit, 1
  // before a one-dimensional row, 0 before one coded against the row above.
  Group3Tagged,
  // T4Options bit 0 set, so either of the two above: SettleGroup3 says
  // which, for the whole image, before any row is decoded.
  Group3TaggedAllowed,
  // T.6: every row coded against the row above, no EOLs.
  Group4,
};

// One block decoded a few rows at a time, keeping the row above between
// calls. Rows come out as from DecodeCcitt.
class CcittRows {
 public:
  // Starts on `rows` rows of `width` pixels coded in `data`, which must
  // outlive the object, under a settled scheme (not Group3TaggedAllowed).
  // Takes memory in proportion to the width alone; no data is read yet.
  static Result<CcittRows> Start(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst,
                                 uint32_t width, uint32_t rows);

  CcittRows(CcittRows&&) noexcept;
  CcittRows& operator=(CcittRows&&) noexcept;
  ~CcittRows();

  // Decodes the next `count` rows into `out`, which holds count *
  // ceil(width / 8) bytes. Fails where DecodeCcitt fails on the same block,
  // with the same reason (rows are counted from the block's first); rows
  // before the failing one are written. After a failure every call fails
  // the same way, and so does a call for rows past the block's last.
  Result<void> read(uint32_t count, std::span<uint8_t> out);

  // Rows decoded so far.
  uint32_t rowsRead() const;

 private:
  struct State;
  explicit CcittRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One block of an image: its data and its rows.
struct CcittBlock {
  std::span<const uint8_t> data;
  uint32_t rows = 0;
};

// How a Group 3 image of `count` blocks (`block(n)` gives the n-th) whose
// T4Options allow tagged rows is read: as Group3OneD rows when every block
// reads so, as images whose T4Options say nothing are, and otherwise every
// block as Group3Tagged rows, since a short block of tagged rows may read
// as one-dimensional rows by chance. Nothing is written.
Result<CcittScheme> SettleGroup3(uint64_t count, const std::function<CcittBlock(uint64_t)>& block, bool lsbFirst,
                                 uint32_t width);

// Decodes `rows` rows of `width` pixels from one block. `out` holds
// rows * ceil(width / 8) bytes: each row starts on a byte boundary, most
// significant bit first; a black pixel is a 1 bit, a white one a 0 bit,
// padding bits 0. lsbFirst reads the input least significant bit first
// (FillOrder 2). Fails when the data ends or is invalid before every row is
// complete; never writes outside `out`.
Result<void> DecodeCcitt(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst,
                         uint32_t width, uint32_t rows, std::span<uint8_t> out);

}  // namespace ostrel::tiff
