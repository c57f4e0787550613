// LZW, PackBits and Deflate blocks on their own: streams that end early or
// late, invalid codes, and output that stops at the block's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "decoder_test_util.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/deflate.hpp"
#include "tiff/lzw.hpp"
#include "tiff/packbits.hpp"

namespace ostrel::tiff {
namespace {

using testing::packLzw;

// Codes 0 to 255 stand for single bytes and 256 and 257 are control codes, so the first string a
// stream defines is code 258. The literal 258, 260 and 300 in the LZW cases count from there.
constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;

// `size` is the decoded length asked for, not the length of `in`. It may be less or more than what
// the stream holds, which is how the early and late endings are set up.
struct CodecCase {
  const char* name;
  std::vector<uint8_t> in;
  size_t size;
  std::optional<std::string> want;  // nullopt: refused
};

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs each case through `decode(in, out)` with `out` of the case's size.
template <typename Decode>
void expectCases(std::span<const CodecCase> cases, Decode decode) {
  // A failed ASSERT_TRUE returns from this helper, so the cases after it in the table do not run,
  // whereas a failed EXPECT lets them go on.
  for (const CodecCase& c : cases) {
    // The decoder learns the block's size only from the length of this span.
    std::vector<uint8_t> out(c.size);
    auto result = decode(std::span<const uint8_t>(c.in), std::span<uint8_t>(out));
    if (c.want) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(text(out), *c.want) << c.name;
    } else {
      // Only the refusal is checked; whatever was written to `out` before it is ignored.
      EXPECT_FALSE(result) << c.name;
    }
  }
}

TEST(Lzw, Streams) {
  auto codes = [](std::vector<uint32_t> c) { return packLzw(c); };
  // 12-bit codes leave room for 3838 strings from 258 up. Each literal after the first defines
  // one, so 5000 of them with no further Clear fill the table and carry on past it. The 'q' values
  // are all overwritten by the loop.
  std::vector<uint32_t> many(5000, 'q');
  for (size_t i = 0; i < many.size(); ++i) many[i] = 'a' + i % 7;
  std::vector<uint32_t> manyWithEnd = many;
  manyWithEnd.insert(manyWithEnd.begin(), kClear);
  manyWithEnd.push_back(kEnd);
  std::string manyText(many.begin(), many.end());
  // In "strings", 'a' 'b' defines 258 = "ab", then 258 defines 259 = "ba". Code 260 is used while
  // still being defined, so it is the previous string plus its own first byte, "aba": a, b, ab,
  // aba make the 7 bytes.
  const CodecCase cases[] = {
      {"literals", codes({kClear, 'a', 'b', 'c', kEnd}), 3, "abc"},
      {"no EndOfInformation", codes({kClear, 'a', 'b', 'c'}), 3, "abc"},
      {"no Clear first", codes({'x', 'y', kEnd}), 2, "xy"},
      {"code being defined", codes({kClear, 'a', 258, kEnd}), 3, "aaa"},
      {"strings", codes({kClear, 'a', 'b', 258, 260, kEnd}), 7, "abababa"},
      {"Clear resets the table", codes({kClear, 'a', 'b', kClear, 'c', 258, kEnd}), 5, "abccc"},
      {"Clear midway, table rebuilt", codes({kClear, 'a', 'b', kClear, 'c', 'd', 258, kEnd}), 6, "abcdcd"},
      {"stops at the block size", codes({kClear, 'a', 'b', 258, 'c', kEnd}), 3, "aba"},
      {"table full without Clear", packLzw(manyWithEnd), many.size(), manyText},
      {"EndOfInformation before the block is full", codes({kClear, 'a', kEnd, 'b'}), 2, std::nullopt},
      {"data ends before the block is full", codes({kClear, 'a', 'b'}), 3, std::nullopt},
      {"code past the table", codes({kClear, 'a', 300}), 3, std::nullopt},
      {"string code right after Clear", codes({kClear, 258}), 2, std::nullopt},
      {"empty", {}, 1, std::nullopt},
  };
  expectCases(cases, [](auto in, auto out) { return test::DecodeLzwWhole(in, out); });
}

// A header byte n from 0 to 127 copies n + 1 bytes; read as signed, -1 to -127 repeats the next
// byte 1 - n times. In "long runs", 0x81 is -127 and gives 128, 5 gives 6, 0x80 gives none and
// 0xF9 is -7 and gives 8: 142 in all.
std::vector<CodecCase> packBitsCases() {
  return {
      {"literal run", {2, 'a', 'b', 'c'}, 3, "abc"},
      {"repeat run", {0xFE, 'z'}, 3, "zzz"},
      {"-128 is a no-op", {0x80, 0, 'q'}, 1, "q"},
      {"repeat cut at the block end", {0xFD, 'z', 0, 'x'}, 2, "zz"},
      {"literal cut at the block end", {3, 'a', 'b', 'c', 'd'}, 2, "ab"},
      {"literal short of data but block full", {3, 'a', 'b'}, 2, "ab"},
      {"mixed", {1, 'a', 'b', 0xFF, 'c', 0, 'd'}, 5, "abccd"},
      {"long runs", {0x81, 'r', 5, 'a', 'b', 'c', 'd', 'e', 'f', 0x80, 0xF9, 's'}, 142, std::string(128, 'r') + "abcdef" + std::string(8, 's')},
      {"no data", {}, 1, std::nullopt},
      {"repeat without its byte", {0xFE}, 3, std::nullopt},
      {"literal short of data", {3, 'a'}, 4, std::nullopt},
      {"runs end before the block", {0xFE, 'z'}, 4, std::nullopt},
  };
}

TEST(PackBits, Runs) {
  expectCases(packBitsCases(), [](auto in, auto out) { return DecodePackBits(in, out); });
}

// A block read in pieces of any size gives the bytes of one read, runs cut
// at a piece's end going on in the next, and is refused as one read is.
TEST(PackBits, InPieces) {
  // The loop keeps the returned vector alive, so `c.in` outlasts each decoder built on it.
  for (const CodecCase& c : packBitsCases()) {
    for (size_t piece = 1; piece <= c.size; ++piece) {
      // The decoder carries its place in the run between calls, so each piece size starts with a
      // new one.
      PackBitsDecoder decoder(c.in);
      std::string got;
      bool ok = true;
      for (size_t done = 0; done < c.size && ok; done += piece) {
        // The last piece is shorter when the size does not divide evenly: 142 bytes in pieces of
        // 100 are read as 100 and 42.
        std::vector<uint8_t> out(std::min(piece, c.size - done));
        ok = decoder.next(out).has_value();
        got += text(out);
      }
      // A refused case may yield good pieces first; it counts as refused if any call fails, since
      // the loop stops there with `ok` false.
      EXPECT_EQ(ok, c.want.has_value()) << c.name << ", pieces of " << piece;
      if (ok && c.want) {
        EXPECT_EQ(got, *c.want) << c.name << ", pieces of " << piece;
      }
    }
  }
}

std::vector<uint8_t> zlibStream(const std::string& data) {
  // `size` goes in as the capacity, the worst case for this input, and comes back as the length
  // written, to which the buffer is then cut.
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// A zlib stream with a preset dictionary (FDICT set).
std::vector<uint8_t> zlibWithDictionary(const std::string& data) {
  z_stream z{};
  deflateInit(&z, 9);
  // The dictionary has to be set after deflateInit and before the first deflate call, because the
  // stream header records it.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>("dict"), 4);
  std::vector<uint8_t> out(256);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call completes the stream only if the output has room for all of it; 256
  // bytes are ample for the 41-byte text used here.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Deflate, Streams) {
  const std::string data = "deflate data, deflate data, deflate data!";
  const std::vector<uint8_t> stream = zlibStream(data);
  std::vector<uint8_t> truncated(stream.begin(), stream.begin() + stream.size() / 2);
  std::vector<uint8_t> badHeader = stream;
  // The low four bits of the first byte name the compression method, 8 for Deflate; 0x79 makes
  // them 9 and also breaks the header's check value.
  badHeader[0] = 0x79;
  // Drops the two-byte zlib header but keeps the checksum at the end.
  std::vector<uint8_t> raw(stream.begin() + 2, stream.end());
  const CodecCase cases[] = {
      {"whole stream", stream, data.size(), data},
      {"stops once the block is full", stream, 7, data.substr(0, 7)},
      {"stream shorter than the block", stream, data.size() + 1, std::nullopt},
      {"truncated", truncated, data.size(), std::nullopt},
      {"bad header", badHeader, data.size(), std::nullopt},
      {"raw Deflate without zlib header", raw, data.size(), std::nullopt},
      {"preset dictionary", zlibWithDictionary(data), data.size(), std::nullopt},
      {"empty", {}, 1, std::nullopt},
  };
  // One inflater for all, as for the blocks of one image.
  Inflater inflater;
  // The second case stops after 7 bytes with its stream unfinished, so the following ones also
  // show that decode starts afresh.
  expectCases(cases, [&](auto in, auto out) { return inflater.decode(in, out); });
}

// Pieces of a stream inflated one after another are the bytes and the
// outcome of one whole decode, whatever the piece size: streams that end
// early, break in the middle, carry a wrong checksum or go on past the block.
TEST(Deflate, PiecesAreTheWholeDecode) {
  std::vector<uint8_t> data(300000);
  // Mostly long runs of one value, broken by 51 changing bytes in every 251. At 300000 bytes the
  // data spans several pieces even at 65536 a piece.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 < 200 ? i / 1000 : i * 31);
  const std::vector<uint8_t> stream = testing::encodeDeflate(data);
  std::vector<uint8_t> badSum = stream;
  // The last byte belongs to the Adler-32 checksum, so the compressed data before it stays intact.
  badSum[stream.size() - 1] ^= 1;
  std::vector<uint8_t> broken = stream;
  broken[broken.size() / 2] ^= 0x55;
  // There is no expected result here: each case is held to whatever the whole decode gives,
  // success or failure.
  const struct {
    const char* name;
    std::vector<uint8_t> in;
    size_t size;
  } cases[] = {
      {"whole stream", stream, data.size()},
      {"block shorter than the stream", stream, data.size() - 777},
      {"stream shorter than the block", stream, data.size() + 1},
      {"cut short", std::vector<uint8_t>(stream.begin(), stream.end() - 100), data.size()},
      {"wrong checksum", badSum, data.size()},
      {"broken in the middle", broken, data.size()},
  };
  Inflater inflater;
  for (const auto& c : cases) {
    std::vector<uint8_t> whole(c.size);
    const auto want = inflater.decode(c.in, whole);
    for (size_t piece : {size_t{1000}, size_t{65536}, c.size}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      ASSERT_TRUE(inflater.start(c.in));
      std::vector<uint8_t> out(c.size);
      // Starts out as success, which lets the loop make its first call; the first failure ends it.
      Result<void> got;
      size_t at = 0;
      for (; at < c.size && got; at += piece) {
        got = inflater.next(std::span(out).subspan(at, std::min(piece, c.size - at)));
        if (got) {
          // This also runs for cases the whole decode refuses, so pieces that succeed before the
          // failure must match the bytes decode had already left in `whole`.
          EXPECT_TRUE(std::equal(out.begin() + at, out.begin() + std::min(at + piece, c.size), whole.begin() + at));
        }
      }
      // Must stop the test on a mismatch, because error() below may only be read when both results
      // failed.
      ASSERT_EQ(bool(got), bool(want));
      if (!want) {
        EXPECT_EQ(got.error().message, want.error().message);
        EXPECT_FALSE(inflater.next(std::span(out).first(1)));  // failed for good
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::tiff
