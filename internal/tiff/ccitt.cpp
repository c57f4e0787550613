// CCITT bilevel decoding. Each row is decoded into the sorted positions where
// its colour changes (white before the first one), then drawn into the
// output. T.6 rows are coded against the change list of the row above;
// T.4 one-dimensional rows stand alone, each after an optional EOL; T.4
// two-dimensional blocks mix both kinds, each row after an EOL and a tag bit.
#include "tiff/ccitt.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "tiff/codec.hpp"
#include "tiff/jpeg.hpp"
#include "tiff/layout.hpp"

namespace ostrel::tiff {
namespace {

// A prefix code: its bits as text, first bit first, and what it stands for.
struct PrefixCode {
  uint16_t value;
  const char* bits;
};

// Value of EOL (000000000001) in the run tables; no run is this long.
constexpr uint16_t kEol = 0xFFF;

// Terminating (0-63) and makeup (64-1728) codes for white runs.
constexpr PrefixCode kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

// Terminating (0-63) and makeup (64-1728) codes for black runs.
constexpr PrefixCode kBlackCodes[] = {
    {0, "0000110111"},     {1, "010"},            {2, "11"},             {3, "10"},
    {4, "011"},            {5, "0011"},           {6, "0010"},           {7, "00011"},
    {8, "000101"},         {9, "000100"},         {10, "0000100"},       {11, "0000101"},
    {12, "0000111"},       {13, "00000100"},      {14, "00000111"},      {15, "000011000"},
    {16, "0000010111"},    {17, "0000011000"},    {18, "0000001000"},    {19, "00001100111"},
    {20, "00001101000"},   {21, "00001101100"},   {22, "00000110111"},   {23, "00000101000"},
    {24, "00000010111"},   {25, "00000011000"},   {26, "000011001010"},  {27, "000011001011"},
    {28, "000011001100"},  {29, "000011001101"},  {30, "000001101000"},  {31, "000001101001"},
    {32, "000001101010"},  {33, "000001101011"},  {34, "000011010010"},  {35, "000011010011"},
    {36, "000011010100"},  {37, "000011010101"},  {38, "000011010110"},  {39, "000011010111"},
    {40, "000001101100"},  {41, "000001101101"},  {42, "000011011010"},  {43, "000011011011"},
    {44, "000001010100"},  {45, "000001010101"},  {46, "000001010110"},  {47, "000001010111"},
    {48, "000001100100"},  {49, "000001100101"},  {50, "000001010010"},  {51, "000001010011"},
    {52, "000000100100"},  {53, "000000110111"},  {54, "000000111000"},  {55, "000000100111"},
    {56, "000000101000"},  {57, "000001011000"},  {58, "000001011001"},  {59, "000000101011"},
    {60, "000000101100"},  {61, "000001011010"},  {62, "000001100110"},  {63, "000001100111"},
    {64, "0000001111"},    {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"},
    {320, "000000110011"}, {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"},
    {576, "0000001101101"},  {640, "0000001001010"},  {704, "0000001001011"},
    {768, "0000001001100"},  {832, "0000001001101"},  {896, "0000001110010"},
    {960, "0000001110011"},  {1024, "0000001110100"}, {1088, "0000001110101"},
    {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"},
    {1536, "0000001011010"}, {1600, "0000001011011"}, {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Makeup codes for 1792-2560, common to both colours, and EOL.
constexpr PrefixCode kCommonCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"}, {kEol, "000000000001"},
};

// Two-dimensional modes. A vertical code puts a1 at b1 + (mode - kVertical0).
enum Mode : uint16_t { kVertical0 = 3, kPass = 7, kHorizontal = 8, kExtension = 9 };

constexpr PrefixCode kModeCodes[] = {
    {kVertical0 - 3, "0000010"}, {kVertical0 - 2, "000010"}, {kVertical0 - 1, "010"},
    {kVertical0, "1"},           {kVertical0 + 1, "011"},    {kVertical0 + 2, "000011"},
    {kVertical0 + 3, "0000011"}, {kPass, "0001"},            {kHorizontal, "001"},
    {kExtension, "0000001"},
};

// Indexed by the next kBits input bits; an entry holds value << 4 | code
// length, and 0 where no code begins with those bits.
template <unsigned kBits>
struct LookupTable {
  std::array<uint16_t, size_t{1} << kBits> entries{};
  // False when two codes share a prefix or a code does not fit.
  bool wellFormed = true;

  constexpr void add(std::span<const PrefixCode> codes) {
    for (const PrefixCode& code : codes) {
      unsigned length = 0;
      uint32_t prefix = 0;
      for (const char* bit = code.bits; *bit != 0; ++bit, ++length) {
        prefix = prefix << 1 | (*bit == '1' ? 1u : 0u);
      }
      if (length == 0 || length > kBits || code.value > kEol) {
        wellFormed = false;
        continue;
      }
      const unsigned spare = kBits - length;
      for (uint32_t low = 0; low < (uint32_t{1} << spare); ++low) {
        uint16_t& entry = entries[prefix << spare | low];
        if (entry != 0) wellFormed = false;
        entry = static_cast<uint16_t>(code.value << 4 | length);
      }
    }
  }
};

template <unsigned kBits>
constexpr LookupTable<kBits> makeTable(std::span<const PrefixCode> codes, std::span<const PrefixCode> more) {
  LookupTable<kBits> table;
  table.add(codes);
  table.add(more);
  return table;
}

// White codes are at most 12 bits long, black ones 13, mode codes 7 (the
// all-zero 7-bit entry is left empty: it begins an EOL or nothing valid).
constexpr auto kWhiteTable = makeTable<12>(kWhiteCodes, kCommonCodes);
constexpr auto kBlackTable = makeTable<13>(kBlackCodes, kCommonCodes);
constexpr auto kModeTable = makeTable<7>(kModeCodes, {});
static_assert(kWhiteTable.wellFormed && kBlackTable.wellFormed && kModeTable.wellFormed);

enum class Status {
  kOk,
  kEnds,
  kInvalidCode,
  kEolInRow,
  kOverflow,
  kBackwards,
  kExtension,
  kMissingEol,
  kTooManyRuns,
};


constexpr uint64_t reverseBitsInBytes(uint64_t x) {
  x = (x >> 1 & 0x5555555555555555) | (x & 0x5555555555555555) << 1;
  x = (x >> 2 & 0x3333333333333333) | (x & 0x3333333333333333) << 2;
  return (x >> 4 & 0x0F0F0F0F0F0F0F0F) | (x & 0x0F0F0F0F0F0F0F0F) << 4;
}

// Reads the block in place, keeping the next bits in a register. Bits past
// the end read as 0; no code consists of zeros only, so decoding runs into an
// error there, and a code finished with such bits is caught by overran().
template <bool kLsbFirst>
class CcittBitReader {
 public:
  explicit CcittBitReader(std::span<const uint8_t> data)
      : data_(data.data()), size_(data.size()), bitSize_(uint64_t{data.size()} * 8) {}

  // The next bits, the first in the most significant place. Only the top 32
  // are sure to be the block's (or the zeros past its end).
  uint64_t peek() {
    if (avail_ < 32) refill();
    return bits_;
  }
  // Drops `count` (at most 32) bits after a peek().
  void skip(unsigned count) {
    bits_ <<= count;
    avail_ -= count;
  }

  // True when something was taken from past the end of the block.
  bool overran() const { return position() > bitSize_; }
  // True when the next `count` bits reach past the end of the block.
  bool nearEnd(unsigned count) const { return position() + count > bitSize_; }
  bool atEnd() const { return position() >= bitSize_; }

 private:
  uint64_t position() const { return uint64_t{next_} * 8 - avail_; }

  void refill() {
    if (size_ >= 8 && next_ <= size_ - 8) {
      uint64_t word = loadBe64(data_ + next_);
      if constexpr (kLsbFirst) word = reverseBitsInBytes(word);
      // Bits of a byte not yet counted land where the next refill puts the
      // same bits again.
      bits_ |= word >> avail_;
      const unsigned bytes = (63 - avail_) >> 3;
      next_ += bytes;
      avail_ += bytes * 8;
      return;
    }
    while (avail_ <= 56) {
      uint64_t byte = next_ < size_ ? data_[next_] : 0;
      if constexpr (kLsbFirst) byte = reverseBitsInBytes(byte);
      bits_ |= byte << (56 - avail_);
      ++next_;
      avail_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  uint64_t bitSize_;
  uint64_t bits_ = 0;
  unsigned avail_ = 0;
  // Next byte to load; counts on past the end while zeros are fed.
  size_t next_ = 0;
};

template <unsigned kBits>
constexpr unsigned topBits(uint64_t word) {
  return static_cast<unsigned>(word >> (64 - kBits));
}

// Colour changes of one row: non-decreasing positions below the width, the
// first one from white to black. kSentinels copies of the width follow,
// standing for the imaginary changes past the row's end.
//
// A run of length 0 stays as two equal positions, as libtiff keeps it: b1 and
// b2 of the row below may fall on them, and encoders that read rows that way
// chose their codes accordingly.
class ChangeList {
 public:
  static constexpr size_t kSentinels = 4;

  explicit ChangeList(uint32_t width)
      : width_(width),
        // Every run but empty ones moves a0 on, and a row coded sensibly
        // has no more empty runs than others; libtiff's run array is as long.
        limit_(2 * size_t{width} + 64),
        items_(std::min<size_t>(width, 1024) + kSentinels) {}

  const uint32_t* data() const { return items_.data(); }
  size_t size() const { return count_; }
  void clear() { count_ = 0; }
  // Called after a black run of length 0 in a one-dimensional row: forgets
  // it and the white run before it when that is empty too.
  void dropEmptyPair() {
    const uint32_t before = count_ > 2 ? items_[count_ - 3] : 0;
    if (items_[count_ - 2] == before) count_ -= 2;
  }

  // Records a change at x, which is not before the last one. A change at the
  // row's end is implied. False when the row holds too many changes.
  bool add(uint32_t x) {
    if (x == width_) return true;
    if (count_ + kSentinels == items_.size()) {
      if (count_ == limit_) return false;
      items_.resize(std::min(items_.size() * 2, limit_ + kSentinels));
    }
    items_[count_++] = x;
    return true;
  }

  void closeRow() { std::fill_n(items_.begin() + count_, kSentinels, width_); }

 private:
  uint32_t width_;
  size_t limit_;
  std::vector<uint32_t> items_;
  size_t count_ = 0;
};

// Sets the bits of pixels [x0, x1) in a row cleared to zero; x0 < x1.
inline void setBlack(uint8_t* row, uint32_t x0, uint32_t x1) {
  const size_t first = x0 >> 3;
  const size_t last = (x1 - 1) >> 3;
  const auto head = static_cast<uint8_t>(0xFF >> (x0 & 7));
  const auto tail = static_cast<uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  // Most runs on a page span a few bytes; a call costs more than the loop.
  if (last - first <= 16) {
    for (size_t i = first + 1; i < last; ++i) row[i] = 0xFF;
  } else {
    std::memset(row + first + 1, 0xFF, last - first - 1);
  }
  row[last] = tail;
}

template <bool kLsbFirst>
class CcittRowDecoder {
 public:
  CcittRowDecoder(std::span<const uint8_t> data, uint32_t width)
      : data_(data), in_(data), width_(width), ref_(width), cur_(width) {
    // The row above the first one is all white.
    ref_.closeRow();
  }

  // Back to the block's first row.
  void restart() {
    in_ = CcittBitReader<kLsbFirst>(data_);
    ref_.clear();
    ref_.closeRow();
  }

  // Decodes up to `count` rows, drawing each `stride` bytes after the one
  // before from `out`, or nowhere when `out` is null. `done` counts the rows
  // completed; the status is that of the row after them.
  Status decodeRows(CcittScheme scheme, uint32_t count, uint8_t* out, size_t stride, uint32_t& done) {
    // One loop for each scheme, the row's own steps inlined into it.
    switch (scheme) {
      case CcittScheme::Group3OneD:
        return decodeRowsAs<CcittScheme::Group3OneD>(count, out, stride, done);
      case CcittScheme::Group3Tagged:
        return decodeRowsAs<CcittScheme::Group3Tagged>(count, out, stride, done);
      case CcittScheme::Group3TaggedAllowed:  // settled before any row
        OSTREL_DCHECK(false);
        break;
      case CcittScheme::Group4:
        break;
    }
    return decodeRowsAs<CcittScheme::Group4>(count, out, stride, done);
  }

 private:
  template <CcittScheme kScheme>
  [[gnu::flatten]] Status decodeRowsAs(uint32_t count, uint8_t* out, size_t stride, uint32_t& done) {
    // The loop runs on a local copy whose address never escapes, so that
    // the compiler keeps its reading state in registers: stores into the
    // rows or change lists cannot alias it.
    CcittRowDecoder local(std::move(*this));
    const Status status = local.loop<kScheme>(count, out, stride, done);
    *this = std::move(local);
    return status;
  }

  template <CcittScheme kScheme>
  Status loop(uint32_t count, uint8_t* out, size_t stride, uint32_t& done) {
    for (done = 0; done < count; ++done) {
      Status status = decodeRow<kScheme>();
      // A code completed with bits from past the end means the data is cut short.
      if (in_.overran()) status = Status::kEnds;
      if (status != Status::kOk) return status;
      finishRow(out == nullptr ? nullptr : out + size_t{done} * stride, stride);
    }
    return Status::kOk;
  }

  template <CcittScheme kScheme>
  Status decodeRow() {
    if constexpr (kScheme == CcittScheme::Group3OneD) {
      const Status status = readEol<true>();
      return status == Status::kOk ? decodeRow1D() : status;
    } else if constexpr (kScheme == CcittScheme::Group3Tagged) {
      const Status status = readEol<false>();
      if (status != Status::kOk) return status;
      const bool oneD = (in_.peek() >> 63) != 0;
      in_.skip(1);
      return oneD ? decodeRow1D() : decodeRow2D();
    } else {
      return decodeRow2D();
    }
  }

  // Zero fill bits, then EOL. One before a one-dimensional row may be left
  // out (kOptional): no run code begins with eight 0 bits, so eight of them
  // can only start fill bits and an EOL.
  template <bool kOptional>
  Status readEol() {
    uint64_t zeros = 0;
    for (;;) {
      if (in_.atEnd()) return Status::kEnds;
      const auto lead = static_cast<unsigned>(std::countl_zero(in_.peek()));
      if (kOptional && zeros == 0 && lead < 8) return Status::kOk;
      if (lead >= 32) {
        in_.skip(32);
        zeros += 32;
        continue;
      }
      in_.skip(lead + 1);
      zeros += lead;
      break;
    }
    if (in_.overran()) return Status::kEnds;
    return zeros >= 11 ? Status::kOk : Status::kMissingEol;
  }

  Status decodeRow1D() {
    cur_.clear();
    uint32_t a0 = 0;
    for (;;) {
      uint32_t run;
      Status status = readRun(kWhiteTable, width_ - a0, run);
      if (status != Status::kOk) return status;
      a0 += run;
      if (!cur_.add(a0)) return Status::kTooManyRuns;
      if (a0 == width_) return Status::kOk;
      status = readRun(kBlackTable, width_ - a0, run);
      if (status != Status::kOk) return status;
      a0 += run;
      if (!cur_.add(a0)) return Status::kTooManyRuns;
      if (a0 == width_) return Status::kOk;
      // libtiff leaves an empty white and black pair out of the row, and so
      // out of the reference of a two-dimensional row below.
      if (run == 0) [[unlikely]] cur_.dropEmptyPair();
    }
  }

  Status decodeRow2D() {
    cur_.clear();
    const uint32_t* ref = ref_.data();
    // b1 is ref[bi]: the first change after a0 (at or after 0 on the row's
    // first code) towards the colour opposite a0's, so bi's parity always
    // equals the colour (0 white, 1 black).
    size_t bi = 0;
    uint32_t colour = 0;
    uint32_t a0 = 0;
    while (a0 < width_) {
      const uint64_t bits = in_.peek();
      const uint16_t entry = kModeTable.entries[topBits<7>(bits)];
      if (entry == 0) {
        if (topBits<12>(bits) == 1) return Status::kEolInRow;
        return in_.nearEnd(12) ? Status::kEnds : Status::kInvalidCode;
      }
      in_.skip(entry & 15);
      const unsigned mode = entry >> 4;
      if (mode < kPass) {
        const int64_t a1 = int64_t{ref[bi]} + mode - kVertical0;
        if (a1 > width_) return Status::kOverflow;
        if (a1 < a0) return Status::kBackwards;
        a0 = static_cast<uint32_t>(a1);
        if (!cur_.add(a0)) return Status::kTooManyRuns;
        colour ^= 1;
        // The change before b1 may lie after the new a0 and is of the colour
        // now wanted.
        bi = bi > 0 ? bi - 1 : 1;
      } else if (mode == kPass) {
        // The run of a0's colour reaches b2.
        a0 = ref[bi + 1];
        bi += 2;
      } else if (mode == kHorizontal) {
        uint32_t first;
        uint32_t second;
        Status status = colour == 0 ? readRun(kWhiteTable, width_ - a0, first)
                                    : readRun(kBlackTable, width_ - a0, first);
        if (status != Status::kOk) return status;
        a0 += first;
        if (!cur_.add(a0)) return Status::kTooManyRuns;
        status = colour == 0 ? readRun(kBlackTable, width_ - a0, second)
                             : readRun(kWhiteTable, width_ - a0, second);
        if (status != Status::kOk) return status;
        a0 += second;
        if (!cur_.add(a0)) return Status::kTooManyRuns;
      } else {
        return Status::kExtension;
      }
      if (a0 >= width_) break;
      // Until the row has a change, b1 is not moved past a0, as libtiff
      // does: passes at a row's start step over the changes above one pair
      // at a time, empty runs included.
      if (cur_.size() > 0) {
        while (ref[bi] <= a0) bi += 2;
      }
    }
    return Status::kOk;
  }

  // Draws the row just decoded, unless `row` is null, and makes it the
  // reference for the next one.
  void finishRow(uint8_t* row, size_t stride) {
    cur_.closeRow();
    if (row != nullptr) {
      std::memset(row, 0, stride);
      const uint32_t* changes = cur_.data();
      for (size_t k = 0; k < cur_.size(); k += 2) {
        if (changes[k] < changes[k + 1]) setBlack(row, changes[k], changes[k + 1]);
      }
    }
    std::swap(ref_, cur_);
  }

  // A run of one colour: makeup codes, then a terminating code. `room` is
  // the number of pixels left in the row.
  template <unsigned kBits>
  Status readRun(const LookupTable<kBits>& table, uint32_t room, uint32_t& run) {
    uint32_t total = 0;
    for (;;) {
      const uint16_t entry = table.entries[topBits<kBits>(in_.peek())];
      if (entry == 0) return in_.nearEnd(kBits) ? Status::kEnds : Status::kInvalidCode;
      const uint32_t value = entry >> 4;
      if (value == kEol) return Status::kEolInRow;
      in_.skip(entry & 15);
      if (value > room - total) return Status::kOverflow;
      total += value;
      if (value < 64) {
        run = total;
        return Status::kOk;
      }
    }
  }

  std::span<const uint8_t> data_;
  CcittBitReader<kLsbFirst> in_;
  uint32_t width_;
  ChangeList ref_;
  ChangeList cur_;
};

std::string describe(Status status, uint32_t row) {
  const std::string at = " in row " + std::to_string(row);
  switch (status) {
    case Status::kOk:
      break;
    case Status::kEnds:
      return "CCITT data ends before the last pixel" + at;
    case Status::kInvalidCode:
      return "invalid CCITT code" + at;
    case Status::kEolInRow:
      return "CCITT EOL before the last pixel" + at;
    case Status::kOverflow:
      return "CCITT run overflows the width" + at;
    case Status::kBackwards:
      return "CCITT vertical code goes back past a0" + at;
    case Status::kExtension:
      return "unsupported CCITT extension (uncompressed mode)" + at;
    case Status::kMissingEol:
      return "no EOL before CCITT row " + std::to_string(row);
    case Status::kTooManyRuns:
      return "too many CCITT runs" + at;
  }
  return "CCITT decoding failed" + at;
}

using AnyDecoder = std::variant<CcittRowDecoder<false>, CcittRowDecoder<true>>;

AnyDecoder makeDecoder(std::span<const uint8_t> data, bool lsbFirst, uint32_t width) {
  if (lsbFirst) return AnyDecoder(std::in_place_index<1>, data, width);
  return AnyDecoder(std::in_place_index<0>, data, width);
}

}  // namespace

struct CcittRows::State {
  State(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst, uint32_t width, uint32_t rows)
      : decoder(makeDecoder(data, lsbFirst, width)),
        scheme(scheme),
        width(width),
        rows(rows),
        stride((size_t{width} + 7) / 8) {}

  AnyDecoder decoder;
  CcittScheme scheme;
  uint32_t width;
  uint32_t rows;
  size_t stride;
  uint32_t next = 0;
  std::optional<Error> failure;
};

CcittRows::CcittRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
CcittRows::CcittRows(CcittRows&&) noexcept = default;
CcittRows& CcittRows::operator=(CcittRows&&) noexcept = default;
CcittRows::~CcittRows() = default;

Result<CcittRows> CcittRows::Start(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst,
                                   uint32_t width, uint32_t rows) {
  if (scheme == CcittScheme::Group3TaggedAllowed) return fail("Group 3 rows not settled");
  return guardAllocation([&]() -> Result<CcittRows> {
    return CcittRows(std::make_unique<State>(data, scheme, lsbFirst, width, rows));
  });
}

uint32_t CcittRows::rowsRead() const { return state_->next; }

Result<void> CcittRows::read(uint32_t count, std::span<uint8_t> out) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (count > s.rows - s.next) return fail("CCITT rows asked for past the block's last row");
  const auto needed = checkedMul(uint64_t{s.stride}, count);
  if (!needed || *needed > out.size()) return fail("CCITT output buffer is too small");
  if (count == 0 || s.width == 0) {
    s.next += count;
    return {};
  }
  auto result = guardAllocation([&]() -> Result<void> {
    return std::visit(
        [&](auto& decoder) -> Result<void> {
          uint32_t done = 0;
          const Status status = decoder.decodeRows(s.scheme, count, out.data(), s.stride, done);
          s.next += done;
          if (status != Status::kOk) return fail(describe(status, s.next));
          return {};
        },
        s.decoder);
  });
  if (!result) s.failure = result.error();
  return result;
}

Result<CcittScheme> SettleGroup3(uint64_t count, const std::function<CcittBlock(uint64_t)>& block, bool lsbFirst,
                                 uint32_t width) {
  return guardAllocation([&]() -> Result<CcittScheme> {
    for (uint64_t n = 0; n < count && width != 0; ++n) {
      const CcittBlock b = block(n);
      if (b.rows == 0) continue;
      AnyDecoder decoder = makeDecoder(b.data, lsbFirst, width);
      const bool oneD = std::visit(
          [&](auto& d) {
            uint32_t done = 0;
            return d.decodeRows(CcittScheme::Group3OneD, b.rows, nullptr, 0, done) == Status::kOk;
          },
          decoder);
      if (!oneD) return CcittScheme::Group3Tagged;
    }
    return CcittScheme::Group3OneD;
  });
}

Result<void> DecodeCcitt(std::span<const uint8_t> data, CcittScheme scheme, bool lsbFirst,
                         uint32_t width, uint32_t rows, std::span<uint8_t> out) {
  OSTREL_ASSIGN_OR_RETURN(CcittRows decoder, CcittRows::Start(data, scheme, lsbFirst, width, rows));
  return decoder.read(rows, out);
}

namespace {

class CcittStream final : public BlockStream {
 public:
  explicit CcittStream(const ImageLayout& layout) : layout_(layout) {}

  Result<RowForm> start(std::span<const uint8_t> in, const BlockPlace& b) override {
    OSTREL_ASSIGN_OR_RETURN(CcittRows rows,
                            CcittRows::Start(in, layout_.ccitt, layout_.lsbFirst, layout_.blockWidth, b.rows));
    rows_.emplace(std::move(rows));
    return RowForm{JpegColor::None, layout_.rowBytes};
  }

  Result<const uint8_t*> next(uint32_t rows, std::span<uint8_t> out, size_t) override {
    OSTREL_TRY(rows_->read(rows, out.first(layout_.rowBytes * rows)));
    return out.data();
  }

 private:
  const ImageLayout& layout_;
  std::optional<CcittRows> rows_;
};

}  // namespace

// Runs of any length cost a few bits, so no size of data bounds the rows.
extern const CodecTraits kCcittCodec{
    .make = [](const StreamSetup& setup) -> std::unique_ptr<BlockStream> {
      return std::make_unique<CcittStream>(setup.layout);
    },
};

}  // namespace ostrel::tiff
