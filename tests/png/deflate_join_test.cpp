#include "png/deflate_join.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "png_test_util.hpp"
#include "support/png_reader.hpp"

namespace ostrel::png {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A raw Deflate stream with kJoinSpareBytes spare bytes after it.
std::vector<uint8_t> compress(libdeflate_compressor* c, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()) + kJoinSpareBytes);
  const size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(),
                                               out.size() - kJoinSpareBytes);
  EXPECT_GT(n, 0u);
  out.resize(n);
  return out;
}

// Pieces of assorted content and size, so that streams end at every bit
// position and with stored, fixed and dynamic blocks.
std::vector<uint8_t> pieceData(testing::Noise& noise) {
  const size_t size = 1 + noise.next() % (noise.next() % 4 == 0 ? 120000 : 2000);
  std::vector<uint8_t> data(size);
  const uint32_t kind = noise.next() % 4;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t n = noise.next();
    switch (kind) {
      case 0: data[i] = static_cast<uint8_t>(n); break;               // incompressible
      case 1: data[i] = static_cast<uint8_t>(i / 64); break;          // runs
      case 2: data[i] = static_cast<uint8_t>("abcab"[n % 5]); break;  // few symbols
      default: data[i] = static_cast<uint8_t>(i * 7 + (n & 3)); break;
    }
  }
  return data;
}

TEST(DeflateJoin, JoinedStreamsInflateToTheConcatenatedInput) {
  testing::Noise noise{777};
  std::array<int, kJoinSpareBytes + 1> grownBy{};
  for (int level : {0, 1, 6, 9}) {
    Compressor compressor(libdeflate_alloc_compressor(level));
    ASSERT_NE(compressor, nullptr);
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> joined, want;
      const int pieces = 1 + static_cast<int>(noise.next() % 6);
      for (int p = 0; p < pieces; ++p) {
        const auto data = pieceData(noise);
        want.insert(want.end(), data.begin(), data.end());
        auto stream = compress(compressor.get(), data);
        if (p + 1 < pieces) {
          const size_t before = stream.size();
          stream.resize(before + kJoinSpareBytes);
          auto size = MakeJoinable(stream.data(), before);
          ASSERT_TRUE(size.has_value()) << size.error().message;
          ASSERT_GE(*size, before);
          ASSERT_LE(*size, before + kJoinSpareBytes);
          ++grownBy[*size - before];
          stream.resize(*size);
        }
        joined.insert(joined.end(), stream.begin(), stream.end());
      }
      bool ok = false;
      EXPECT_EQ(ostrel::testing::inflateAll(joined, &ok, -15), want) << "level " << level << " round " << round;
      EXPECT_TRUE(ok) << "level " << level << " round " << round;
    }
  }
  // A stream ending on a byte boundary needs nothing; one with 3 to 7 bits
  // left takes the padding block's header in them (4 more bytes); one with
  // 1 or 2 bits left needs a byte more for it (5).
  EXPECT_GT(grownBy[0], 0);
  EXPECT_GT(grownBy[4], 0);
  EXPECT_GT(grownBy[5], 0);
}

TEST(DeflateJoin, RefusesWhatIsNotOneCompleteStream) {
  Compressor compressor(libdeflate_alloc_compressor(6));
  testing::Noise noise{3};
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(noise.next() % 7);
  const auto good = compress(compressor.get(), data);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  cases.push_back({"first byte only", std::vector<uint8_t>(good.begin(), good.begin() + 1)});
  cases.push_back({"reserved block type", {0x07, 0x00, 0x00}});
  cases.push_back({"stored length mismatch", {0x00, 0x05, 0x00, 0x00, 0x00}});
  for (auto& c : cases) {
    const size_t size = c.bytes.size();
    c.bytes.resize(size + kJoinSpareBytes);
    EXPECT_FALSE(MakeJoinable(c.bytes.data(), size).has_value()) << c.what;
  }
  // A refusal leaves nothing behind.
  auto copy = good;
  copy.resize(good.size() + kJoinSpareBytes);
  EXPECT_TRUE(MakeJoinable(copy.data(), good.size()).has_value());
}

// The block walker reads codes it does not trust: every cut of a stream is
// refused, and arbitrary bytes end in a result, never a read past the end
// (the sanitizer build checks that).
TEST(DeflateJoin, CutOrArbitraryBytesNeverReadPastTheEnd) {
  Compressor compressor(libdeflate_alloc_compressor(6));
  testing::Noise noise{11};
  for (int round = 0; round < 4; ++round) {
    const auto good = compress(compressor.get(), pieceData(noise));
    for (size_t cut = 0; cut < good.size(); ++cut) {
      std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
      bytes.resize(cut + kJoinSpareBytes);
      EXPECT_FALSE(MakeJoinable(bytes.data(), cut).has_value()) << "cut at " << cut;
    }
  }
  for (int round = 0; round < 3000; ++round) {
    const size_t size = noise.next() % 200;
    std::vector<uint8_t> bytes(size + kJoinSpareBytes);
    for (auto& b : bytes) b = static_cast<uint8_t>(noise.next());
    auto result = MakeJoinable(bytes.data(), size);
    if (result) {
      EXPECT_LE(*result, size + kJoinSpareBytes);
    }
  }
}

}  // namespace
}  // namespace ostrel::png
