// LZW beyond the plain blocks of codecs_test: the old LSB-first codes (told
// apart as libtiff tells them), and the decoder that hands a block out piece
// by piece, checked against the block decoded whole (DecodeLzwWhole).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "decoder_test_util.hpp"
#include "libtiff_test_util.hpp"
#include "support/failing_allocation.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/lzw.hpp"

namespace ostrel::tiff::test {
namespace {

using namespace ostrel::testing;

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr LzwStyle kOld{.old = true};

std::vector<uint8_t> randomBytes(size_t n, uint32_t alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>('a' + rng() % alphabet);
  return out;
}

// Runs of one byte, each as long as the one before plus one: strings of
// every length, many of them codes defined by their own use.
std::vector<uint8_t> growingRuns(size_t n) {
  std::vector<uint8_t> out;
  for (size_t run = 1; out.size() < n; ++run) out.insert(out.end(), std::min(run, n - out.size()), 'a' + run % 3);
  return out;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

bool beginsOldStyle(const std::vector<uint8_t>& in) { return in.size() >= 2 && in[0] == 0 && (in[1] & 1); }

// What DecodeLzwWhole makes of `in` at `size`: the bytes, or its error.
struct OneShot {
  std::vector<uint8_t> bytes;
  std::optional<std::string> error;
};

OneShot oneShot(const std::vector<uint8_t>& in, size_t size) {
  OneShot r{std::vector<uint8_t>(size), std::nullopt};
  if (auto ok = DecodeLzwWhole(in, r.bytes); !ok) r.error = ok.error().message;
  return r;
}

// A block ending anywhere in a stream is the data before that point: the
// last strings are cut at the block's end, near it or far from it.
TEST(Lzw, BlockOfEverySizeIsTheDataBeforeIt) {
  std::vector<uint8_t> data = growingRuns(6000);
  const std::vector<uint8_t> noisy = randomBytes(3000, 4, 7);
  data.insert(data.end(), noisy.begin(), noisy.end());
  const std::vector<uint8_t> in = encodeLzw(data);
  for (size_t size = 1; size <= data.size(); ++size) {
    std::vector<uint8_t> out(size);
    ASSERT_TRUE(DecodeLzwWhole(in, out)) << "block of " << size;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "block of " << size;
  }
}

// A one-row 8-bit gray image of `width` pixels in one LZW strip holding
// `block`.
TiffBuilder lzwRow(uint32_t width, const std::vector<uint8_t>& block) {
  TiffBuilder b = imageEntries(width, 1, {8}, 1);
  b.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {1}).strips({block});
  return b;
}

// libtiff's decoding of lzwRow(width, block), or nothing when libtiff
// refuses it.
std::optional<std::vector<uint8_t>> libtiffRow(uint32_t width, const std::vector<uint8_t>& block) {
  const std::string path = scratchPath("lzw_row.tif");
  EXPECT_TRUE(writeFile(path, lzwRow(width, block).build()));
  const TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
  raster::Image image;
  const bool decoded = libtiffDecode(path, image);
  TIFFSetErrorHandler(error);
  TIFFSetWarningHandler(warning);
  if (!decoded) return std::nullopt;
  return image.pix8;
}

TEST(LzwOld, Blocks) {
  const std::vector<uint8_t> text = randomBytes(3000, 4, 1);  // past 512 entries: codes widen
  const std::vector<uint8_t> noisy = randomBytes(40000, 200, 2);  // every width, then Clear
  const std::vector<uint8_t> old = encodeLzw(text, kOld);
  std::vector<uint32_t> afterClear = {kClear};
  for (uint32_t c = 'a'; c < 'a' + 20; ++c) afterClear.push_back(c);
  afterClear.insert(afterClear.end(), {kClear, 262, kEnd});
  const std::vector<uint8_t> tiffLikeOld = packLzw(std::vector<uint32_t>{0, 'd', 'e', kEnd});
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    size_t size;
    std::optional<std::vector<uint8_t>> want;  // nullopt: refused
  };
  const Case cases[] = {
      {"old codes", old, text.size(), text},
      {"old codes through every width and Clear", encodeLzw(noisy, kOld), noisy.size(), noisy},
      {"old codes, table full without Clear", encodeLzw(noisy, {.old = true, .clearWhenFull = false}), noisy.size(),
       noisy},
      {"old codes, block shorter than the stream", old, 100, cut(text, 100)},
      // Would decode as TIFF's LZW too, but its first bytes make it old.
      {"TIFF codes that begin like old ones", tiffLikeOld, 3, libtiffRow(3, tiffLikeOld)},
      {"old codes cut short", cut(old, old.size() / 2), text.size(), std::nullopt},
      {"old codes ending before the block", old, text.size() + 1, std::nullopt},
      {"old codes, code past the table", packLzw(std::vector<uint32_t>{kClear, 'a', 'b', 300, kEnd}, true), 4,
       std::nullopt},
      {"old codes, string code right after Clear", packLzw(afterClear, true), 40, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(beginsOldStyle(c.in)) << c.name;
    const OneShot r = oneShot(c.in, c.size);
    if (c.want) {
      ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
      EXPECT_EQ(r.bytes, *c.want) << c.name;
    } else {
      EXPECT_TRUE(r.error) << c.name;
    }
  }
}

// Short blocks are where the two variants are easily confused: a few bytes
// that begin as old blocks do often decode as TIFF's LZW as well, to other
// pixels. The first bytes decide, as libtiff decides, and the pixels (or the
// refusal) are libtiff's. Blocks of 2 to 4 bytes beginning as old ones do,
// in rows of 1 to 4 pixels.
TEST(LzwOld, ShortBlocksDecodeAsLibtiffDecodesThem) {
  std::vector<std::vector<uint8_t>> blocks = {
      {0x00, 0x21, 0x80, 0x08, 0x08},  // old codes for 16 32, then bits left over
      {0x00, 0x01},                    // Clear alone
      {0x00, 0x03, 0x02},              // Clear, EndOfInformation
  };
  std::mt19937 rng(28);
  for (size_t length = 2; length <= 4; ++length) {
    for (int i = 0; i < 40; ++i) {
      std::vector<uint8_t> block = {0x00, static_cast<uint8_t>(rng() | 1)};
      while (block.size() < length) block.push_back(static_cast<uint8_t>(rng()));
      blocks.push_back(block);
    }
  }
  for (const std::vector<uint8_t>& block : blocks) {
    for (uint32_t width = 1; width <= 4; ++width) {
      SCOPED_TRACE(::testing::Message() << "width " << width << ", block " << ::testing::PrintToString(block));
      const auto want = libtiffRow(width, block);
      const auto got = decode(lzwRow(width, block));
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? "decoded" : got.error().message);
      if (got) {
        EXPECT_EQ(got->pix8, *want);
      }
    }
  }
  // The block first seen read the wrong way (as TIFF's codes, to 0 134).
  const auto row = decode(lzwRow(2, blocks[0]));
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(row->pix8, (std::vector<uint8_t>{16, 32}));
}

// An 8-bit gray image in strips of 8 rows, old and TIFF codes alternating
// from strip to strip, as a file rewritten in parts might hold them.
TEST(LzwOld, StripsOfBothKindsInOneImage) {
  constexpr uint32_t kWidth = 64, kHeight = 40, kRows = 8;
  const std::vector<uint8_t> pixels = randomBytes(kWidth * kHeight, 9, 3);
  std::vector<std::vector<uint8_t>> strips;
  for (uint32_t y = 0; y < kHeight; y += kRows) {
    const std::span<const uint8_t> rows(pixels.data() + y * kWidth, kWidth * kRows);
    strips.push_back(encodeLzw(rows, {.old = y / kRows % 2 == 0}));
  }
  TiffBuilder b = imageEntries(kWidth, kHeight, {8}, 1);
  b.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {kRows});
  auto image = decode(TiffBuilder(b).strips(strips));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, pixels);

  // An old strip that breaks is refused like any other.
  strips[2].resize(strips[2].size() / 2);
  EXPECT_TRUE(refused(decode(b.strips(strips)), "LZW"));
}

// Reads a block through LzwDecoder in pieces of `chunk` bytes and checks each
// piece and the outcome against DecodeLzwWhole's.
void expectSameAsOneShot(const char* name, const std::vector<uint8_t>& in, size_t size, size_t chunk,
                         const OneShot& want) {
  SCOPED_TRACE(::testing::Message() << name << ", pieces of " << chunk);
  LzwDecoder decoder;
  ASSERT_TRUE(decoder.start(in, size));
  std::vector<uint8_t> piece;
  size_t at = 0;
  while (decoder.remaining() > 0) {
    piece.resize(std::min<uint64_t>(chunk, decoder.remaining()));
    auto read = decoder.next(piece);
    if (!read) {
      ASSERT_TRUE(want.error) << "refused: " << read.error().message;
      EXPECT_EQ(read.error().message, *want.error);
      // Failed for good.
      piece.resize(std::min<uint64_t>(1, decoder.remaining()));
      EXPECT_FALSE(decoder.next(piece));
      return;
    }
    // What was handed out is right even when the block fails further on.
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), want.bytes.begin() + at)) << "piece at " << at;
    at += piece.size();
  }
  EXPECT_EQ(at, size);
  EXPECT_FALSE(want.error) << "one-shot refused: " << *want.error;
}

struct Stream {
  const char* name;
  std::vector<uint8_t> in;
  size_t size;
};

std::vector<Stream> streams() {
  const std::vector<uint8_t> noisy = randomBytes(150000, 200, 4);
  const std::vector<uint8_t> fewSymbols = randomBytes(300000, 3, 5);
  const std::vector<uint8_t> runs = growingRuns(400000);
  const std::vector<uint8_t> noisyLzw = encodeLzw(noisy);
  const std::vector<uint8_t> runsLzw = encodeLzw(runs);
  std::vector<uint32_t> badCode = {kClear, 'a', 'b', 258, 260, 261, 262};
  badCode.insert(badCode.end(), {'c', 300, kEnd});
  return {
      {"random bytes", noisyLzw, noisy.size()},
      {"long runs", runsLzw, runs.size()},
      {"table full without Clear", encodeLzw(fewSymbols, {.clearWhenFull = false}), fewSymbols.size()},
      {"old codes", encodeLzw(runs, kOld), runs.size()},
      {"old codes, table full without Clear", encodeLzw(fewSymbols, {.old = true, .clearWhenFull = false}),
       fewSymbols.size()},
      {"block shorter than the stream", runsLzw, runs.size() - 1000},
      {"cut short", cut(noisyLzw, noisyLzw.size() - 40), noisy.size()},
      {"EndOfInformation before the block is full", runsLzw, runs.size() + 1},
      {"old codes cut short", cut(encodeLzw(runs, kOld), runsLzw.size() / 2), runs.size()},
      {"code past the table", packLzw(badCode), 40},
  };
}

TEST(LzwDecoder, PiecesAreTheOneShotBytes) {
  for (const Stream& s : streams()) {
    const OneShot want = oneShot(s.in, s.size);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4095}, size_t{4097}, size_t{65536}, size_t{100003},
                         s.size, s.size + 1}) {
      expectSameAsOneShot(s.name, s.in, s.size, chunk, want);
    }
  }
}

// Every piece size on short blocks, so that a piece ends inside every
// string, codes defined by their own use among them.
TEST(LzwDecoder, EveryPieceSize) {
  const std::vector<uint8_t> runs = growingRuns(1500);
  const std::vector<uint8_t> runsLzw = encodeLzw(runs);
  const Stream cases[] = {
      {"codes defined by their own use", packLzw(std::vector<uint32_t>{kClear, 'a', 258, 259, 260, 261, kEnd}), 15},
      {"long runs", runsLzw, runs.size()},
      {"old codes", encodeLzw(runs, kOld), runs.size()},
      {"cut short", cut(runsLzw, runsLzw.size() - 3), runs.size()},
      {"code past the table", packLzw(std::vector<uint32_t>{kClear, 'a', 258, 259, 262, kEnd}), 15},
  };
  for (const Stream& s : cases) {
    const OneShot want = oneShot(s.in, s.size);
    for (size_t chunk = 1; chunk <= s.size + 1; ++chunk) expectSameAsOneShot(s.name, s.in, s.size, chunk, want);
  }
}

// Every prefix of a block ends as DecodeLzwWhole ends on it.
TEST(LzwDecoder, EveryTruncation) {
  const std::vector<uint8_t> data = growingRuns(700);
  for (LzwStyle style : {LzwStyle{}, kOld}) {
    const std::vector<uint8_t> in = encodeLzw(data, style);
    for (size_t keep = 0; keep <= in.size(); ++keep) {
      const std::vector<uint8_t> prefix = cut(in, keep);
      const OneShot want = oneShot(prefix, data.size());
      for (size_t chunk : {1, 64}) {
        expectSameAsOneShot(style.old ? "old prefix" : "prefix", prefix, data.size(), chunk, want);
      }
    }
  }
}

// The codes of `size` zero bytes from a table that is never cleared: each
// string one byte longer than the one before until the table is full, then
// the longest string over and over (the last one cut by the block's end).
std::vector<uint8_t> zerosNeverCleared(size_t size) {
  std::vector<uint32_t> codes = {kClear, 0};
  size_t length = 1;
  for (size_t total = 1; total < size; total += length) {
    length = std::min<size_t>(codes.size(), 3839);  // code 256 + n stands for n zeros
    codes.push_back(std::min<uint32_t>(256 + static_cast<uint32_t>(codes.size()), 4095));
  }
  return packLzw(codes);
}

// Nothing of the output is kept, whether the table is cleared or fills and
// stays full: only the table's strings, a few megabytes at most.
TEST(LzwDecoder, HoldsNoOutput) {
  const std::vector<uint8_t> noisy = randomBytes(2 << 20, 256, 6);
  const std::vector<uint8_t> zeros(24 << 20, 0);
  const struct {
    const char* name;
    std::vector<uint8_t> in;
    const std::vector<uint8_t>& data;
  } cases[] = {
      {"cleared table", encodeLzw(noisy), noisy},
      {"table never cleared", zerosNeverCleared(zeros.size()), zeros},
  };
  for (const auto& c : cases) {
    LzwDecoder decoder;
    ASSERT_TRUE(decoder.start(c.in, c.data.size())) << c.name;
    std::vector<uint8_t> band(6000 * 3 * 16);
    for (size_t at = 0; at < c.data.size(); at += band.size()) {
      band.resize(std::min<size_t>(band.size(), c.data.size() - at));
      ASSERT_TRUE(decoder.next(band)) << c.name << " at " << at;
      ASSERT_TRUE(std::equal(band.begin(), band.end(), c.data.begin() + at)) << c.name << " at " << at;
    }
    EXPECT_LE(decoder.heldBytes(), c.data.size() / 3) << c.name;
  }
  EXPECT_EQ(oneShot(zerosNeverCleared(zeros.size()), zeros.size()).bytes, zeros);
}

// A decoder that cannot get its table and string store ends in an
// out-of-memory error, whichever allocation fails.
TEST(LzwDecoder, AllocationFailureIsAnError) {
  const std::vector<uint8_t> data = randomBytes(400000, 3, 8);
  const std::vector<uint8_t> in = encodeLzw(data, {.clearWhenFull = false});
  std::vector<uint8_t> out(data.size());
  const long failures = failEachAllocation(
      [&]() -> Result<void> {
        // In two pieces: a block asked for whole needs no string store.
        LzwDecoder decoder;
        OSTREL_TRY(decoder.start(in, data.size()));
        OSTREL_TRY(decoder.next(std::span(out).first(out.size() / 2)));
        return decoder.next(std::span(out).subspan(out.size() / 2));
      },
      [&](const Result<void>& r, long k) {
        if (r) {
          EXPECT_EQ(out, data) << k;
        } else {
          EXPECT_EQ(r.error().kind, ErrorKind::OutOfMemory) << k << ": " << r.error().message;
        }
      });
  // The state and the string store.
  EXPECT_GE(failures, 2);
}

// One decoder, block after block, the variant settled anew for each, and
// the string store (sized by the block) grown for a larger block after a
// small one.
TEST(LzwDecoder, ServesOneBlockAfterAnother) {
  const std::vector<uint8_t> a = growingRuns(90000);
  const std::vector<uint8_t> b = randomBytes(5000, 7, 7);
  LzwDecoder decoder;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [data, style] : {std::pair{b, kOld}, std::pair{a, LzwStyle{}}, std::pair{a, kOld}}) {
      const std::vector<uint8_t> in = encodeLzw(data, style);
      ASSERT_TRUE(decoder.start(in, data.size()));
      std::vector<uint8_t> out(data.size());
      ASSERT_TRUE(decoder.next(std::span(out).first(out.size() / 3)));
      ASSERT_TRUE(decoder.next(std::span(out).subspan(out.size() / 3)));
      EXPECT_EQ(out, data);
    }
  }
}

}  // namespace
}  // namespace ostrel::tiff::test
