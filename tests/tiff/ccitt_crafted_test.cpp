// Hand-written code sequences: what is accepted, and why the rest is refused.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ccitt_test_util.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/ccitt.hpp"

namespace ostrel::tiff {
namespace {

using testing::Bilevel;
using testing::bitsToBytes;
using testing::CcittEncoding;
using testing::decodeGuarded;
using testing::decodeInChunks;

constexpr auto G3 = CcittScheme::Group3OneD;
constexpr auto G3TwoD = CcittScheme::Group3TaggedAllowed;
constexpr auto G4 = CcittScheme::Group4;

constexpr std::string_view kEol = "000000000001 ";
const std::string kEolOneD = std::string(kEol) + "1 ";
const std::string kEolTwoD = std::string(kEol) + "0 ";

struct Refusal {
  const char* name;
  CcittScheme scheme;
  uint32_t width;
  uint32_t rows;
  std::string bits;
  const char* reason;
};

// GoogleTest prints a failing case's parameter by its name.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class CcittRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(CcittRefusalTest, FailsWithReason) {
  const Refusal& c = GetParam();
  for (bool lsbFirst : {false, true}) {
    const auto decoded = decodeGuarded(bitsToBytes(c.bits, lsbFirst), c.scheme, lsbFirst,
                                       c.width, c.rows);
    ASSERT_FALSE(decoded.result);
    EXPECT_NE(decoded.result.error().message.find(c.reason), std::string::npos)
        << decoded.result.error().message;
  }
}

const std::string kOnes = " 11111111 11111111";

std::string repeat(std::string_view bits, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bits;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, CcittRefusalTest,
    ::testing::Values(
        Refusal{"G3WhiteRunPastWidth", G3, 4, 1, std::string(kEol) + "1100" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G3BlackRunPastWidth", G3, 6, 1, std::string(kEol) + "0111 0011" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G3MakeupPastWidth", G3, 100, 1, std::string(kEol) + "10010" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G3SecondRowPastWidth", G3, 8, 2,
                std::string(kEol) + "10011 " + std::string(kEol) + "10100" + kOnes,
                "run overflows the width in row 1"},
        Refusal{"G3EolOneZeroShort", G3, 8, 1, "00000000001 10011" + kOnes,
                "no EOL before CCITT row 0"},
        // No run code begins with eight 0 bits: they can only start an EOL.
        Refusal{"G3EightZerosBeforeRow", G3, 8, 1, "000000001 10011" + kOnes,
                "no EOL before CCITT row 0"},
        // Without EOLs a row must still end exactly at the width.
        Refusal{"G3NoEolRowPastWidth", G3, 8, 2, "1000 11 10011 10011" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G3NoEolInvalidCode", G3, 8, 2, "10011 1000 000000001" + kOnes,
                "invalid CCITT code in row 1"},
        // Tagged rows need their EOL: without it the tag bit is lost.
        Refusal{"G3TwoDRowWithoutEol", G3TwoD, 8, 2, kEolOneD + "10011  0 1" + kOnes,
                "no EOL before CCITT row 1"},
        Refusal{"G3TwoDVerticalPastWidth", G3TwoD, 8, 1, kEolTwoD + "011" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G3TwoDEndsMidRow", G3TwoD, 16, 2, kEolOneD + "1011 011 10011 " + kEolTwoD + "1",
                "ends before the last pixel in row 1"},
        Refusal{"G3EolInsideRow", G3, 10, 1, std::string(kEol) + "1011 " + std::string(kEol) + kOnes,
                "EOL before the last pixel in row 0"},
        Refusal{"G3InvalidWhiteCode", G3, 10, 1, std::string(kEol) + "000000001000" + kOnes,
                "invalid CCITT code in row 0"},
        // The one-dimensional entry into uncompressed mode is not decoded.
        Refusal{"G3UncompressedMode", G3, 10, 1, std::string(kEol) + "000000001111" + kOnes,
                "invalid CCITT code in row 0"},
        Refusal{"G3EndsMidRow", G3, 100, 1, std::string(kEol) + "11011",
                "ends before the last pixel in row 0"},
        Refusal{"G3MissingRow", G3, 8, 2, std::string(kEol) + "10011",
                "ends before the last pixel in row 1"},
        Refusal{"G3Empty", G3, 8, 1, "", "ends before the last pixel in row 0"},
        Refusal{"G3OnlyFill", G3, 8, 1, "00000000 00000000 00000000",
                "ends before the last pixel in row 0"},
        Refusal{"G4Empty", G4, 8, 1, "", "ends before the last pixel in row 0"},
        // b1 is the imaginary change at the row's end, so VR1 lands past it.
        Refusal{"G4VerticalPastWidth", G4, 8, 1, "011" + kOnes, "run overflows the width in row 0"},
        // H white 5 black 2 puts a0 at 7; VL3 from b1 = 9 puts a1 at 6.
        Refusal{"G4VerticalBeforeA0", G4, 9, 1, "001 1100 11 0000010" + kOnes,
                "goes back past a0 in row 0"},
        Refusal{"G4HorizontalRunPastWidth", G4, 8, 1, "001 10011 010" + kOnes,
                "run overflows the width in row 0"},
        Refusal{"G4UncompressedMode", G4, 8, 1, "0000001111" + kOnes,
                "uncompressed mode) in row 0"},
        Refusal{"G4InvalidModeCode", G4, 8, 1, "000000001" + kOnes, "invalid CCITT code in row 0"},
        // Empty runs cost no width; a row holds at most 2 * width + 64 changes.
        Refusal{"G4TooManyEmptyRuns", G4, 1, 1, repeat("001 00110101 0000110111 ", 34) + "1",
                "too many CCITT runs in row 0"},
        Refusal{"G4EofbBeforeLastRow", G4, 8, 2, "1 000000000001 000000000001",
                "EOL before the last pixel in row 1"},
        Refusal{"G4EndsMidRow", G4, 16, 1, "001 1011 011", "ends before the last pixel in row 0"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

struct Acceptance {
  const char* name;
  CcittScheme scheme;
  uint32_t width;
  uint32_t rows;
  std::string bits;
  std::vector<uint8_t> want;
};

void PrintTo(const Acceptance& c, std::ostream* os) { *os << c.name; }

class CcittAcceptanceTest : public ::testing::TestWithParam<Acceptance> {};

TEST_P(CcittAcceptanceTest, DecodesRows) {
  const Acceptance& c = GetParam();
  for (bool lsbFirst : {false, true}) {
    const auto decoded = decodeGuarded(bitsToBytes(c.bits, lsbFirst), c.scheme, lsbFirst,
                                       c.width, c.rows);
    ASSERT_TRUE(decoded.result) << decoded.result.error().message;
    EXPECT_EQ(decoded.rows, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, CcittAcceptanceTest,
    ::testing::Values(
        Acceptance{"G4WithoutEofb", G4, 8, 2, "1 1", {0x00, 0x00}},
        Acceptance{"G4TrailingBytesIgnored", G4, 8, 1, "1" + kOnes, {0x00}},
        // Row 0: H white 4 black 4, V0. Row 1: pass to b2 = 8, V0.
        Acceptance{"G4PassMode", G4, 16, 2, "001 1011 011 1  0001 1", {0x0F, 0x00, 0x00, 0x00}},
        // Row 1: VR1 from b1 = 4 makes black start at 5, VL2 from b1 = 8
        // makes white start at 6.
        Acceptance{"G4VerticalModes", G4, 16, 2, "001 1011 011 1  011 000010 1",
                   {0x0F, 0x00, 0x04, 0x00}},
        Acceptance{"G4BlackFirstPixel", G4, 8, 1, "001 00110101 00011 1", {0xFE}},
        // A white run of 0 after a black run merges the black runs around it.
        Acceptance{"G4ZeroRunInsideRow", G4, 16, 1, "001 1011 011  001 00110101 011  1",
                   {0x0F, 0xF0}},
        Acceptance{"G4Eofb", G4, 8, 1, "1 000000000001 000000000001", {0x00}},
        // 66 empty runs, as many changes as a row of width 1 may hold.
        Acceptance{"G4ManyEmptyRuns", G4, 1, 1, repeat("001 00110101 0000110111 ", 33) + "1", {0x00}},
        Acceptance{"G3ZeroWhiteRun", G3, 8, 1, std::string(kEol) + "00110101 000101", {0xFF}},
        Acceptance{"G3WithoutEol", G3, 8, 3, "10011  00110101 000101  1000 11 1000", {0x00, 0xFF, 0x18}},
        Acceptance{"G3FirstRowWithoutEol", G3, 8, 2, "10011 " + std::string(kEol) + "00110101 000101",
                   {0x00, 0xFF}},
        // Row 0 one-dimensional W4 B4 W8, row 1 V0 V0 V0 below it.
        Acceptance{"G3TwoDTaggedRows", G3TwoD, 16, 2, kEolOneD + "1011 011 10011 " + kEolTwoD + "1 1 1",
                   {0x0F, 0x00, 0x0F, 0x00}},
        Acceptance{"G3TwoDFirstRowTwoD", G3TwoD, 16, 1, kEolTwoD + "001 1011 011 1", {0x0F, 0x00}},
        Acceptance{"G3TwoDFillBits", G3TwoD, 16, 2,
                   "000 " + kEolOneD + "1011 011 10011 0000000 " + kEolTwoD + "1 1 1" + repeat(kEolOneD, 6),
                   {0x0F, 0x00, 0x0F, 0x00}},
        // T4Options bit 0 set over rows without tag bits: read as they are.
        Acceptance{"G3TwoDBlockOfOneDRows", G3TwoD, 8, 2,
                   std::string(kEol) + "10011 " + std::string(kEol) + "00110101 000101", {0x00, 0xFF}},
        Acceptance{"G3FillBitsAndRtc", G3, 8, 2,
                   "0000 " + std::string(kEol) + "10011 000 " + std::string(kEol) +
                       "00110101 000101 " + repeat(kEol, 6),
                   {0x00, 0xFF}},
        Acceptance{"G3ExtendedMakeupWhite", G3, 2600, 1,
                   std::string(kEol) + "000000011111 00101001", std::vector<uint8_t>(325, 0x00)},
        Acceptance{"G3ExtendedMakeupBlack", G3, 2600, 1,
                   std::string(kEol) + "00110101 000000011111 000001101100",
                   std::vector<uint8_t>(325, 0xFF)},
        Acceptance{"G3RepeatedMakeup", G3, 5200, 1,
                   std::string(kEol) + "000000011111 000000011111 11011 101010",
                   std::vector<uint8_t>(650, 0x00)}),
    [](const ::testing::TestParamInfo<Acceptance>& info) { return info.param.name; });

// A known picture coded by the test encoder as libtiff's encoder does not:
// one-dimensional rows with no EOL at all, and tagged rows alternately one-
// and two-dimensional. Each decodes to the picture, whole or a few rows at a
// time.
TEST(CcittKnownPicture, DecodesWithoutEolsAndAsTaggedRows) {
  Bilevel image(150, 40);
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    image.fill(static_cast<int64_t>(rng() % 160) - 5, static_cast<int64_t>(rng() % 44) - 2, 1 + rng() % 40,
               1 + rng() % 6);
  }
  image.fill(0, 20, 150, 2);  // rows black from end to end
  const std::pair<CcittEncoding, CcittScheme> cases[] = {
      {CcittEncoding::Group3OneDNoEol, G3},
      {CcittEncoding::Group3OneDNoEol, G3TwoD},
      {CcittEncoding::Group3TwoD, G3TwoD},
  };
  for (const auto& [encoding, scheme] : cases) {
    for (bool lsbFirst : {false, true}) {
      SCOPED_TRACE(static_cast<int>(encoding) * 2 + lsbFirst);
      const auto block = testing::encodeCcitt(image.bits, image.width, image.height, encoding, lsbFirst);
      const auto decoded = decodeGuarded(block, scheme, lsbFirst, image.width, image.height);
      ASSERT_TRUE(decoded.result) << decoded.result.error().message;
      EXPECT_EQ(decoded.rows, image.bits);
      const auto chunked = decodeInChunks(block, scheme, lsbFirst, image.width, image.height, 6);
      ASSERT_TRUE(chunked.result) << chunked.result.error().message;
      EXPECT_EQ(chunked.rows, image.bits);
    }
  }
}

// Random bytes under every option. Most are refused; whatever the outcome,
// the decoder stops, stays inside the output, and keeps the padding clear.
TEST(CcittGarbage, RandomBytesStayInBounds) {
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const uint32_t width = 1 + rng() % 3000;
    const uint32_t rows = 1 + rng() % 40;
    const auto scheme = round % 2 == 0 ? G3 : G4;
    const bool lsbFirst = round % 4 >= 2;
    const auto decoded = decodeGuarded(bytes, scheme, lsbFirst, width, rows);
    if (!decoded.result || width % 8 == 0) continue;
    const size_t stride = (width + 7) / 8;
    for (uint32_t row = 0; row < rows; ++row) {
      EXPECT_EQ(decoded.rows[row * stride + stride - 1] & (0xFF >> (width % 8)), 0) << round;
    }
  }
}

// Zero bytes are fill bits before an EOL that never comes in Group 3, and
// no code at all in Group 4.
TEST(CcittGarbage, ZerosAreRefused) {
  const std::vector<uint8_t> zeros(5000, 0);
  const std::pair<CcittScheme, const char*> cases[] = {
      {G3, "ends before the last pixel in row 0"},
      {G4, "invalid CCITT code in row 0"},
  };
  for (const auto& [scheme, reason] : cases) {
    for (bool lsbFirst : {false, true}) {
      const auto decoded = decodeGuarded(zeros, scheme, lsbFirst, 100, 3);
      ASSERT_FALSE(decoded.result);
      EXPECT_NE(decoded.result.error().message.find(reason), std::string::npos)
          << decoded.result.error().message;
    }
  }
}

TEST(CcittBounds, EmptyImageNeedsNoData) {
  for (auto scheme : {G3, G4}) {
    EXPECT_TRUE(DecodeCcitt({}, scheme, false, 0, 5, {}));
    EXPECT_TRUE(DecodeCcitt({}, scheme, false, 9, 0, {}));
  }
}

TEST(CcittBounds, RefusesAnOutputTooSmall) {
  const auto data = bitsToBytes("1 1");
  std::vector<uint8_t> out(3);
  const auto result = DecodeCcitt(data, G4, false, 9, 2, std::span(out).first(3));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "CCITT output buffer is too small");
  // Far more than any buffer holds.
  EXPECT_FALSE(DecodeCcitt(data, G4, false, 0xFFFFFFFF, 0xFFFFFFFF, out));
}

}  // namespace
}  // namespace ostrel::tiff
