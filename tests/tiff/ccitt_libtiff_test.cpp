// Differential tests: blocks encoded by libtiff's tiffcp decode to the image
// they were made from, and to what libtiff itself decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ccitt_test_util.hpp"
#include "tiff/ccitt.hpp"

namespace ostrel::tiff {
namespace {

using testing::Bilevel;
using testing::bitsToBytes;
using testing::decodeGuarded;
using testing::settled;
using testing::decodeInChunks;
using testing::Encoded;
using testing::encodeWithTiffcp;
using testing::libtiffDecodeBlock;

struct ImageCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  std::function<void(Bilevel&)> draw;
};

void noise(Bilevel& image, double blackShare, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution black(blackShare);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (black(rng)) image.set(x, y);
    }
  }
}

// Glyph-sized blobs on text lines, as on a scanned page.
void text(Bilevel& image, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t line = 4; line + 24 < image.height; line += 30) {
    for (uint32_t x = 6; x + 20 < image.width;) {
      const auto w = static_cast<int64_t>(2 + rng() % 12);
      const auto h = static_cast<int64_t>(6 + rng() % 14);
      image.fill(x, line + 20 - h, w, h);
      if (rng() % 3 == 0) image.fill(x, line + 8, w + 5, 2);
      x += static_cast<uint32_t>(w) + 1 + rng() % 9;
    }
  }
}

// Every run length from 0 to `longest`, once black and once white, wrapped
// over rows; then a few runs longer than the longest makeup code.
void everyRun(Bilevel& image, uint32_t longest) {
  std::vector<uint64_t> runs;
  for (uint32_t length = 0; length <= longest; ++length) runs.insert(runs.end(), {length, length});
  runs.insert(runs.end(), {5000, 2561, 2624, 2623, 5121, 4500});
  uint64_t at = 0;
  bool black = false;
  for (uint64_t run : runs) {
    for (uint64_t i = 0; i < run; ++i, ++at) {
      if (at >= uint64_t{image.width} * image.height) return;
      if (black) image.set(static_cast<uint32_t>(at % image.width), static_cast<uint32_t>(at / image.width));
    }
    black = !black;
  }
}

const std::vector<ImageCase>& imageCases() {
  static const std::vector<ImageCase> cases = {
      {"White1x1", 1, 1, [](Bilevel&) {}},
      {"Black1x1", 1, 1, [](Bilevel& im) { im.fill(0, 0, 1, 1); }},
      {"White13x5", 13, 5, [](Bilevel&) {}},
      {"Black13x5", 13, 5, [](Bilevel& im) { im.fill(0, 0, 13, 5); }},
      {"Columns7x9", 7, 9, [](Bilevel& im) { im.fill(0, 0, 1, 9); im.fill(6, 0, 1, 9); }},
      {"Noise61x40", 61, 40, [](Bilevel& im) { noise(im, 0.5, 1); }},
      {"SparseNoise203x57", 203, 57, [](Bilevel& im) { noise(im, 0.06, 2); }},
      {"DenseNoise100x30", 100, 30, [](Bilevel& im) { noise(im, 0.94, 3); }},
      {"Checker65x65", 65, 65,
       [](Bilevel& im) {
         for (uint32_t y = 0; y < 65; ++y)
           for (uint32_t x = 0; x < 65; ++x)
             if ((x / 3 + y / 5) % 2 == 1) im.set(x, y);
       }},
      // Slanted edges step by 0 to 5 pixels a row: vertical codes both ways,
      // and horizontal ones where the step is too large.
      {"Slants99x80", 99, 80,
       [](Bilevel& im) {
         for (uint32_t y = 0; y < 80; ++y) {
           for (int64_t slope = 0; slope < 6; ++slope) {
             const int64_t x = 4 + slope * 16 + (slope % 2 == 0 ? 1 : -1) * (int64_t{y} * slope / 4) % 12;
             im.fill(x, y, 5 + y % 4, 1);
           }
         }
       }},
      {"Text1727x150", 1727, 150, [](Bilevel& im) { text(im, 4); }},
      {"EveryRun6000x1300", 6000, 1300, [](Bilevel& im) { everyRun(im, 2700); }},
      {"WideBlack5000x3", 5000, 3, [](Bilevel& im) { im.fill(0, 0, 5000, 3); }},
      {"WideWhiteDot4099x4", 4099, 4, [](Bilevel& im) { im.fill(4098, 1, 1, 2); }},
  };
  return cases;
}

struct Encoding {
  const char* name;
  const char* tiffcpCompression;
  CcittScheme scheme;
  bool lsbFirst;
};

const Encoding kEncodings[] = {
    {"G3", "g3:1d", CcittScheme::Group3OneD, false},
    {"G3Fill", "g3:1d:fill", CcittScheme::Group3OneD, false},
    {"G3TwoD", "g3:2d", CcittScheme::Group3TaggedAllowed, false},
    {"G3TwoDFill", "g3:2d:fill", CcittScheme::Group3TaggedAllowed, false},
    // One-dimensional rows in a file whose T4Options allow two-dimensional ones.
    {"G3FillAsTwoD", "g3:1d:fill", CcittScheme::Group3TaggedAllowed, false},
    {"G4", "g4", CcittScheme::Group4, false},
    {"G3Lsb", "g3:1d", CcittScheme::Group3OneD, true},
    {"G3FillLsb", "g3:1d:fill", CcittScheme::Group3OneD, true},
    {"G3TwoDLsb", "g3:2d", CcittScheme::Group3TaggedAllowed, true},
    {"G3TwoDFillLsb", "g3:2d:fill", CcittScheme::Group3TaggedAllowed, true},
    {"G4Lsb", "g4", CcittScheme::Group4, true},
};

Bilevel draw(const ImageCase& c) {
  Bilevel image(c.width, c.height);
  c.draw(image);
  return image;
}

Encoded encode(const Bilevel& image, const Encoding& encoding) {
  Encoded encoded = encodeWithTiffcp(image, encoding.tiffcpCompression, encoding.lsbFirst);
  EXPECT_EQ(encoded.compression, encoding.scheme == CcittScheme::Group4 ? 4 : 3);
  EXPECT_EQ(encoded.group3Options & 1, std::string(encoding.tiffcpCompression).starts_with("g3:2d") ? 1u : 0u);
  EXPECT_EQ(encoded.fillOrder, encoding.lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  return encoded;
}

class CcittLibtiffTest
    : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  const ImageCase& imageCase() const { return imageCases()[std::get<0>(GetParam())]; }
  const Encoding& encoding() const { return kEncodings[std::get<1>(GetParam())]; }
};

TEST_P(CcittLibtiffTest, DecodesLikeLibtiff) {
  const Bilevel image = draw(imageCase());
  const Encoded encoded = encode(image, encoding());
  // The oracle itself must reproduce the source, or the comparison means little.
  ASSERT_EQ(encoded.libtiffRows, image.bits);
  const auto decoded = decodeGuarded(encoded.raw, encoding().scheme, encoding().lsbFirst,
                                     image.width, image.height);
  ASSERT_TRUE(decoded.result) << decoded.result.error().message;
  EXPECT_EQ(decoded.rows, encoded.libtiffRows);
  // So do rows asked for a few at a time, whatever the number.
  for (uint32_t chunk : {1u, 7u, 64u}) {
    const auto chunked = decodeInChunks(encoded.raw, encoding().scheme, encoding().lsbFirst, image.width,
                                        image.height, chunk);
    ASSERT_TRUE(chunked.result) << chunk << ": " << chunked.result.error().message;
    EXPECT_EQ(chunked.rows, encoded.libtiffRows) << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, CcittLibtiffTest,
    ::testing::Combine(::testing::Range<size_t>(0, imageCases().size()),
                       ::testing::Range<size_t>(0, std::size(kEncodings))),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
      return std::string(imageCases()[std::get<0>(info.param)].name) + "_" +
             kEncodings[std::get<1>(info.param)].name;
    });

// The block does not say how its rows are coded: without T4Options bit 0,
// tagged rows are read as one-dimensional ones and must not come out as a
// picture.
TEST(CcittGroup3TwoD, IsRefusedAsOneD) {
  for (const ImageCase& c : {ImageCase{"", 203, 30, [](Bilevel& im) { text(im, 11); }},
                             ImageCase{"", 61, 40, [](Bilevel& im) { noise(im, 0.3, 12); }}}) {
    const Bilevel image = draw(c);
    for (const char* compression : {"g3:2d", "g3:2d:fill"}) {
      SCOPED_TRACE(compression);
      const Encoded encoded = encodeWithTiffcp(image, compression, false);
      ASSERT_EQ(encoded.group3Options & 1, 1u);
      ASSERT_EQ(encoded.libtiffRows, image.bits);
      EXPECT_FALSE(decodeGuarded(encoded.raw, CcittScheme::Group3OneD, false, image.width,
                                 image.height)
                       .result);
    }
  }
}

// Every prefix of a valid block either fails as cut short or, when only
// trailing EOLs are missing, decodes to the same rows: a truncated block is
// never taken for a different picture.
TEST(CcittTruncation, EveryPrefixFailsOrDecodesTheSame) {
  const Bilevel image = draw(ImageCase{"", 203, 30, [](Bilevel& im) {
                                         text(im, 7);
                                         noise(im, 0.03, 8);
                                       }});
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    const Encoded encoded = encode(image, encoding);
    ASSERT_EQ(encoded.libtiffRows, image.bits);
    size_t accepted = 0;
    for (size_t length = 0; length < encoded.raw.size(); ++length) {
      const auto decoded =
          decodeGuarded(std::span(encoded.raw).first(length), encoding.scheme,
                        encoding.lsbFirst, image.width, image.height);
      const auto prefix = std::span(encoded.raw).first(length);
      // One-dimensional rows cut short no longer read as such: with tagged
      // rows allowed the image is then read as tagged rows, which fail for
      // a reason of their own.
      const bool readOtherwise =
          std::string_view(encoding.tiffcpCompression).starts_with("g3:1d") &&
          settled(prefix, encoding.scheme, encoding.lsbFirst, image.width, image.height) ==
              CcittScheme::Group3Tagged;
      if (decoded.result) {
        ++accepted;
        EXPECT_EQ(decoded.rows, image.bits) << "prefix of " << length << " bytes";
      } else if (!readOtherwise) {
        EXPECT_NE(decoded.result.error().message.find("ends"), std::string::npos)
            << length << ": " << decoded.result.error().message;
      }
    }
    // Only the end-of-block EOLs may go: RTC or EOFB, at most 9 bytes, or
    // 10 for an RTC of tagged EOLs.
    EXPECT_LE(accepted, encoding.scheme == CcittScheme::Group3TaggedAllowed ? 10u : 9u);
  }
}

// Hostile variants: every byte of valid blocks patched. Whatever the
// outcome, nothing is written outside the output and a block that decodes
// leaves the padding bits clear.
TEST(CcittMutation, PatchedBlocksStayInBounds) {
  const Bilevel image = draw(ImageCase{"", 45, 12, [](Bilevel& im) { text(im, 9); noise(im, 0.1, 10); }});
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    const Encoded encoded = encode(image, encoding);
    for (size_t at = 0; at < encoded.raw.size(); ++at) {
      for (uint8_t flip : {0x01, 0x08, 0x40, 0xFF}) {
        std::vector<uint8_t> patched = encoded.raw;
        patched[at] ^= flip;
        const auto decoded = decodeGuarded(patched, encoding.scheme, encoding.lsbFirst,
                                           image.width, image.height);
        // Rows asked for three at a time fail at the same row, for the same
        // reason, or come out the same.
        const auto chunked = decodeInChunks(patched, encoding.scheme, encoding.lsbFirst, image.width,
                                            image.height, 3);
        ASSERT_EQ(chunked.result.has_value(), decoded.result.has_value()) << "byte " << at;
        if (!decoded.result) {
          EXPECT_EQ(chunked.result.error().message, decoded.result.error().message) << "byte " << at;
          continue;
        }
        EXPECT_EQ(chunked.rows, decoded.rows) << "byte " << at;
        for (uint32_t y = 0; y < image.height; ++y) {
          EXPECT_EQ(decoded.rows[y * image.stride() + image.stride() - 1] & 0x07, 0)
              << "padding bits set in row " << y << " after patching byte " << at;
        }
      }
    }
  }
}

// Runs of length 0 coded by hand. libtiff keeps them in the row above (but
// for an empty white and black pair of a one-dimensional row), where the
// next row's b1 and b2 may fall on them; a page coded that way reads right
// only so.
struct HandCoded {
  const char* name;
  CcittScheme scheme;
  uint32_t width;
  uint32_t rows;
  std::string bits;
};

void PrintTo(const HandCoded& c, std::ostream* os) { *os << c.name; }

class CcittEmptyRunTest : public ::testing::TestWithParam<HandCoded> {};

TEST_P(CcittEmptyRunTest, DecodesLikeLibtiff) {
  const HandCoded& c = GetParam();
  for (bool lsbFirst : {false, true}) {
    const std::vector<uint8_t> block = bitsToBytes(c.bits, lsbFirst);
    const bool group4 = c.scheme == CcittScheme::Group4;
    const auto want = libtiffDecodeBlock(block, group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3,
                                         c.scheme == CcittScheme::Group3TaggedAllowed ? 1 : 0, lsbFirst, c.width,
                                         c.rows);
    ASSERT_TRUE(want) << "libtiff refused the block";
    const auto decoded = decodeGuarded(block, c.scheme, lsbFirst, c.width, c.rows);
    ASSERT_TRUE(decoded.result) << decoded.result.error().message;
    EXPECT_EQ(decoded.rows, *want) << (lsbFirst ? "lsb first" : "msb first");
  }
}

const std::string kEol = "000000000001 ";

INSTANTIATE_TEST_SUITE_P(
    HandCoded, CcittEmptyRunTest,
    ::testing::Values(
        // Row 0: H(W0 B0) H(W4 B4) V0. Row 1 opens with a pass over the
        // empty pair (b1 = b2 = 0), then follows row 0 with V0s.
        HandCoded{"G4PassOverEmptyPair", CcittScheme::Group4, 16, 2,
                  "001 00110101 0000110111  001 1011 011  1    0001 1 1 1"},
        HandCoded{"G4PassesOverTwoEmptyPairs", CcittScheme::Group4, 16, 2,
                  "001 00110101 0000110111  001 00110101 0000110111  001 1011 011  1    0001 0001 1 1 1"},
        // Row 0: H(W4 B4) H(W0 B2) V0, black 4 to 10 with an empty white run
        // at 8. Row 1's second V0 lands on it: black 4 to 8.
        HandCoded{"G4VerticalOntoEmptyRun", CcittScheme::Group4, 16, 2,
                  "001 1011 011  001 00110101 011  1    1 1 1"},
        // One-dimensional W4 B4 W0 B0 W8: the empty pair is dropped, so row
        // 1's pass reaches b2 = 8 and its V0 the row's end.
        HandCoded{"G3TwoDEmptyPairDropped", CcittScheme::Group3TaggedAllowed, 16, 2,
                  kEol + "1  1011 011 00110101 0000110111 10011  " + kEol + "0  0001 1"},
        // One-dimensional W4 B4 W0 B4 W4 keeps its empty white run: row 1's
        // second V0 lands on it.
        HandCoded{"G3TwoDEmptyWhiteRunKept", CcittScheme::Group3TaggedAllowed, 16, 2,
                  kEol + "1  1011 011 00110101 011 1011  " + kEol + "0  1 1 1"}),
    [](const ::testing::TestParamInfo<HandCoded>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::tiff
