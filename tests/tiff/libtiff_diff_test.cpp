// Differential tests: files written by libtiff's encoders (tiffcp) decode to
// the same pixels as libtiff's own decoding of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "libtiff_test_util.hpp"
#include "raster/image.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::tiff::test {
namespace {

const TestImage kBases[] = {
    {"gray1", 37, 23, 1, 1, PHOTOMETRIC_MINISBLACK, {}, false},
    {"gray1_wiz", 37, 23, 1, 1, PHOTOMETRIC_MINISWHITE, {}, false},
    {"gray8", 37, 23, 8, 1, PHOTOMETRIC_MINISBLACK, {}, false},
    {"gray8_wiz", 37, 23, 8, 1, PHOTOMETRIC_MINISWHITE, {}, false},
    {"gray16", 37, 23, 16, 1, PHOTOMETRIC_MINISBLACK, {}, false},
    {"gray16_wiz", 37, 23, 16, 1, PHOTOMETRIC_MINISWHITE, {}, false},
    {"gray8_extra", 37, 23, 8, 2, PHOTOMETRIC_MINISBLACK, {EXTRASAMPLE_UNSPECIFIED}, false},
    {"palette1", 37, 23, 1, 1, PHOTOMETRIC_PALETTE, {}, false},
    {"palette8", 37, 23, 8, 1, PHOTOMETRIC_PALETTE, {}, false},
    {"rgb8", 37, 23, 8, 3, PHOTOMETRIC_RGB, {}, false},
    {"rgb16", 37, 23, 16, 3, PHOTOMETRIC_RGB, {}, false},
    {"rgba8_associated", 37, 23, 8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_ASSOCALPHA}, false},
    {"rgba8_unassociated", 37, 23, 8, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}, false},
    {"rgba16_associated", 37, 23, 16, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_ASSOCALPHA}, false},
    {"rgba16_unassociated", 37, 23, 16, 4, PHOTOMETRIC_RGB, {EXTRASAMPLE_UNASSALPHA}, false},
    {"cmyk8", 37, 23, 8, 4, PHOTOMETRIC_SEPARATED, {}, false},
    // Large and noisy enough for LZW tables to fill and be cleared.
    {"rgb8_noisy", 300, 200, 8, 3, PHOTOMETRIC_RGB, {}, true},
};

std::string baseName(const ::testing::TestParamInfo<TestImage>& info) { return info.param.name; }

::testing::AssertionResult decodesLikeLibtiff(const std::string& path) {
  raster::Image want;
  auto oracle = libtiffDecode(path, want);
  if (!oracle) return oracle;
  const auto got = Decode(readFile(path));
  if (!got) return ::testing::AssertionFailure() << "refused: " << got.error().message;
  return sameImage(*got, want);
}

// tiffcp converts `in` with `options` into `out`, which must then decode as
// libtiff decodes it.
::testing::AssertionResult convertedLikeLibtiff(const std::string& in, const std::string& options,
                                               const std::string& out) {
  if (!tiffcp(options, in, out)) return ::testing::AssertionFailure() << "tiffcp " << options << " failed";
  return decodesLikeLibtiff(out);
}

class LosslessTest : public ::testing::TestWithParam<TestImage> {};

// Every lossless compression with strips and tiles, in both byte orders;
// for several samples also from a base with one plane per sample (tiffcp
// keeps the planes).
TEST_P(LosslessTest, MatchesLibtiff) {
  std::vector<TestImage> bases = {GetParam()};
  if (GetParam().samples > 1) {
    bases.push_back(GetParam());
    bases.back().name += "_planar";
    bases.back().planar = true;
  }
  std::vector<std::string> compressions = {"none", "lzw", "zip", "packbits"};
  if (GetParam().depth != 1) compressions.insert(compressions.end(), {"lzw:2", "zip:2"});
  int n = 0;
  for (const TestImage& base : bases) {
    const std::string in = scratchPath(base.name + ".tif");
    writeBase(in, base);
    for (const auto& compression : compressions) {
      for (const char* layout : {"-r 5", "-t -w 16 -l 32"}) {
        for (const char* order : {"-L", "-B"}) {
          const std::string options = "-c " + compression + " " + layout + " " + order;
          SCOPED_TRACE(base.name + ": " + options);
          EXPECT_TRUE(convertedLikeLibtiff(in, options, scratchPath(base.name + std::to_string(n++) + ".tif")));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, LosslessTest, ::testing::ValuesIn(kBases), baseName);

// One base image converted by tiffcp with `options`.
struct ConvertedCase {
  std::string name;
  TestImage base;
  std::string options;
};

void PrintTo(const ConvertedCase& c, std::ostream* os) { *os << c.name; }

class ConvertedTest : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(ConvertedTest, MatchesLibtiff) {
  const ConvertedCase& c = GetParam();
  const std::string in = scratchPath(c.name + "_base.tif");
  writeBase(in, c.base);
  EXPECT_TRUE(convertedLikeLibtiff(in, c.options, scratchPath(c.name + ".tif")));
}

std::string convertedName(const ::testing::TestParamInfo<ConvertedCase>& info) { return info.param.name; }

const TestImage kRgb{"rgb", 37, 23, 8, 3, PHOTOMETRIC_RGB, {}, false};
const TestImage kGray{"gray", 37, 23, 8, 1, PHOTOMETRIC_MINISBLACK, {}, false};
const TestImage kCmyk{"cmyk", 37, 23, 8, 4, PHOTOMETRIC_SEPARATED, {}, false};

// libtiff's JPEG files: JPEGTables with abbreviated strips or tiles, YCbCr
// with subsampling, RGB, gray and CMYK. libtiff decodes through the same
// libjpeg with the same IDCT, so the pixels are identical.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, ConvertedTest,
    ::testing::Values(ConvertedCase{"ycbcr_strips", kRgb, "-c jpeg -r 16"},
                      ConvertedCase{"ycbcr_tiles", kRgb, "-c jpeg -t -w 16 -l 16"},
                      ConvertedCase{"ycbcr_big_endian", kRgb, "-c jpeg -r 16 -B"},
                      ConvertedCase{"rgb_strips", kRgb, "-c jpeg:r -r 8"},
                      ConvertedCase{"rgb_tiles", kRgb, "-c jpeg:r:50 -t -w 32 -l 16"},
                      ConvertedCase{"gray_strips", kGray, "-c jpeg -r 8"},
                      ConvertedCase{"gray_tiles", kGray, "-c jpeg -t -w 16 -l 16"},
                      ConvertedCase{"cmyk_strips", kCmyk, "-c jpeg -r 8"}),
    convertedName);

const TestImage kPage{"page", 61, 29, 1, 1, PHOTOMETRIC_MINISWHITE, {}, false};
const TestImage kPageBlackIsZero{"page_biz", 61, 29, 1, 1, PHOTOMETRIC_MINISBLACK, {}, false};

// CCITT files written by tiffcp: Group 3 one- and two-dimensional with and
// without fill bits, Group 4, and least-significant-bit-first fill order.
INSTANTIATE_TEST_SUITE_P(
    Ccitt, ConvertedTest,
    ::testing::Values(ConvertedCase{"g3_1d", kPage, "-c g3:1d"},
                      ConvertedCase{"g3_1d_fill", kPage, "-c g3:1d:fill -r 8"},
                      ConvertedCase{"g3_2d", kPage, "-c g3:2d"},
                      ConvertedCase{"g3_2d_fill_strips_big_endian", kPage, "-c g3:2d:fill -r 7 -B"},
                      ConvertedCase{"g3_2d_lsb_first", kPage, "-c g3:2d -f lsb2msb"},
                      ConvertedCase{"g4", kPage, "-c g4"},
                      ConvertedCase{"g4_strips_black_is_zero", kPageBlackIsZero, "-c g4 -r 10"},
                      ConvertedCase{"g3_1d_lsb_first", kPage, "-c g3:1d -f lsb2msb"},
                      ConvertedCase{"g4_lsb_first", kPage, "-c g4 -f lsb2msb"}),
    convertedName);

std::vector<YCbCrFixture> ycbcrFixtures() {
  std::vector<YCbCrFixture> out;
  const std::pair<uint16_t, uint16_t> samplings[] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}};
  const std::pair<const char*, uint16_t> compressions[] = {{"none", COMPRESSION_NONE},
                                                           {"lzw", COMPRESSION_LZW},
                                                           {"zip", COMPRESSION_ADOBE_DEFLATE},
                                                           {"packbits", COMPRESSION_PACKBITS}};
  for (const auto& [across, down] : samplings) {
    for (const auto& [compressionName, compression] : compressions) {
      for (bool tiled : {false, true}) {
        for (bool tags : {false, true}) {
          YCbCrFixture f;
          f.name = std::to_string(across) + "x" + std::to_string(down) + "_" + compressionName +
                   (tiled ? "_tiles" : "_strips") + (tags ? "_tags" : "");
          f.across = across;
          f.down = down;
          f.compression = compression;
          f.tiled = tiled;
          // Past a 4 x 4 tile cut by the right edge, libtiff skips the
          // columns left out at 4.5 bytes each rather than the units left
          // out, and so misreads such tiles: these are whole across. The
          // hand-built tests cover cut 4 x 4 tiles.
          if (tiled && across == 4 && down == 4) f.width = 48;
          f.conversionTags = tags;
          f.bigEndian = out.size() % 2 == 1;
          out.push_back(f);
        }
      }
    }
  }
  for (const auto& [compressionName, compression] : compressions) {
    for (bool tags : {false, true}) {
      YCbCrFixture f;
      f.name = std::string("planar_") + compressionName + (tags ? "_tags" : "");
      f.across = f.down = 1;
      f.compression = compression;
      f.planar = true;
      f.conversionTags = tags;
      out.push_back(f);
    }
  }
  return out;
}

// YCbCr stored as such against libtiff's RGBA reading, which takes each
// unit's chroma for all its pixels as we do. With YCbCrCoefficients and
// ReferenceBlackWhite both follow libtiff's arithmetic exactly; without
// them we follow libjpeg's JFIF constants, whose green term rounds 0.34414
// where libtiff derives 0.344136 from the default weights, so green may
// differ by one.
TEST(YCbCrTest, MatchesLibtiffRgbaReading) {
  int maxDifference[2][3] = {};
  double sum[2][3] = {};
  double samples[2] = {};
  for (const YCbCrFixture& f : ycbcrFixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = scratchPath("ycbcr_" + f.name + ".tif");
    writeYCbCr(path, f);
    raster::Image want;
    ASSERT_TRUE(libtiffRgba(path, want));
    const auto got = Decode(readFile(path));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->kind, raster::Kind::Rgba8Premul);
    ASSERT_EQ(got->pix8.size(), want.pix8.size());
    const int tags = f.conversionTags ? 1 : 0;
    for (size_t i = 0; i < got->pix8.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int{got->pix8[i + c]} - int{want.pix8[i + c]});
        maxDifference[tags][c] = std::max(maxDifference[tags][c], d);
        sum[tags][c] += d;
      }
      ASSERT_EQ(got->pix8[i + 3], 255);
    }
    samples[tags] += static_cast<double>(got->pix8.size() / 4);
    if (f.conversionTags) {
      EXPECT_TRUE(sameImage(*got, want));
    }
  }
  for (int tags : {0, 1}) {
    std::printf("YCbCr %s conversion tags, difference from libtiff (max, mean): R %d %.4f, G %d %.4f, B %d %.4f\n",
                tags ? "with" : "without", maxDifference[tags][0], sum[tags][0] / samples[tags],
                maxDifference[tags][1], sum[tags][1] / samples[tags], maxDifference[tags][2],
                sum[tags][2] / samples[tags]);
  }
  EXPECT_EQ(maxDifference[0][0], 0);
  EXPECT_LE(maxDifference[0][1], 1);
  EXPECT_EQ(maxDifference[0][2], 0);
}

// What libtiff's RGBA reading refuses of YCbCr stays refused: planes with
// subsampling.
TEST(YCbCrTest, PlanarSubsampledRefusedLikeLibtiff) {
  YCbCrFixture f;
  f.name = "planar_subsampled";
  f.planar = true;
  f.across = f.down = 2;
  const std::string path = scratchPath("ycbcr_planar_subsampled.tif");
  writeYCbCr(path, f);
  raster::Image ignored;
  EXPECT_FALSE(libtiffRgba(path, ignored));
  const auto got = Decode(readFile(path));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("one plane per sample"), std::string::npos) << got.error().message;
}

// Every prefix of a file cuts its directory, values or data, and must be
// refused cleanly; so must every single-byte corruption that breaks it
// (those that do not are allowed to decode).
TEST(TruncatedAndPatchedFiles, EndCleanly) {
  const TestImage base{"sweep", 23, 9, 8, 3, PHOTOMETRIC_RGB, {}, false};
  const std::string in = scratchPath("sweep.tif");
  writeBase(in, base);
  for (const char* options : {"-c lzw:2 -r 4", "-c zip -t -w 16 -l 16 -B", "-c jpeg -r 16", "-c packbits"}) {
    SCOPED_TRACE(options);
    const std::string out = scratchPath("sweep_out.tif");
    ASSERT_TRUE(tiffcp(options, in, out));
    const std::vector<uint8_t> file = readFile(out);
    ASSERT_TRUE(Decode(file).has_value());
    for (size_t n = 0; n < file.size(); ++n) {
      EXPECT_FALSE(Decode(std::span(file.data(), n)).has_value()) << "prefix of " << n << " bytes";
    }
    std::vector<uint8_t> patched = file;
    for (size_t i = 0; i < file.size(); ++i) {
      for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(file[i] ^ 0x10)}) {
        patched[i] = v;
        (void)Decode(patched);
      }
      patched[i] = file[i];
    }
  }
}

}  // namespace
}  // namespace ostrel::tiff::test
