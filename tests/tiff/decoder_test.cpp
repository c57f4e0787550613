// Hand-built files for the decoder's rules: tag defaults, raster kinds,
// samples to pixels, predictor, planes, tiles, blocks and bounds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder_test_util.hpp"
#include "raster/image.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "tiff/decoder.hpp"
#include "tiff/limits.hpp"

namespace ostrel::tiff::test {
namespace {

using namespace ostrel::testing;
using raster::Kind;

// The same 1 x 1 sample of 0x40 is read twice: with a photometric of 1 it stays 0x40, and without
// the tag it is inverted to 255 - 64 = 191, or 0xBF. The first half shows that the inversion comes
// from the missing tag and not from the sample depth.
TEST(Defaults, PhotometricAbsentIsWhiteIsZero) {
  auto blackIsZero = decode(imageEntries(1, 1, {8}, 1).strips({{0x40}}));
  ASSERT_TRUE(blackIsZero) << blackIsZero.error().message;
  EXPECT_EQ(blackIsZero->kind, Kind::Gray8);
  EXPECT_EQ(blackIsZero->pix8, std::vector<uint8_t>{0x40});

  // The entries are added by hand because imageEntries is handed a photometric value, and here the
  // tag has to stay out of the file.
  TiffBuilder b;
  b.add(kImageWidth, kShort, {1}).add(kImageLength, kShort, {1}).add(kBitsPerSample, kShort, {8});
  auto whiteIsZero = decode(b.strips({{0x40}}));
  ASSERT_TRUE(whiteIsZero) << whiteIsZero.error().message;
  EXPECT_EQ(whiteIsZero->pix8, std::vector<uint8_t>{0xBF});
}

// The byte 0x80 is 10000000, so two 1-bit pixels read as 1 and 0 and widen to 255 and 0. Read as
// 8-bit samples, the width of 2 would need two bytes and the strip holds one, so a wrong default
// could not pass here.
TEST(Defaults, BitsPerSampleAbsentIsOneBit) {
  TiffBuilder b;
  b.add(kImageWidth, kShort, {2}).add(kImageLength, kShort, {1}).add(kPhotometric, kShort, {1});
  auto image = decode(b.strips({{0x80}}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{255, 0}));
}

// No width or no height: an empty raster and success, strips or not.
TEST(Defaults, MissingDimensionGivesEmptyRaster) {
  struct Case {
    const char* name;
    TiffBuilder file;
    Kind kind;
  };
  // This file does carry a strip, unlike the others below: the missing width has to win over data
  // that is present.
  TiffBuilder noWidth;
  noWidth.add(kImageLength, kShort, {5}).add(kBitsPerSample, kShort, {8}).strips({{1}});
  TiffBuilder noHeight;
  noHeight.add(kImageWidth, kShort, {5}).add(kBitsPerSample, kShort, {16});
  TiffBuilder zeroWidthRgb = imageEntries(0, 7, {8, 8, 8}, 2);
  TiffBuilder nothing;
  Case cases[] = {
      {"no ImageWidth", noWidth, Kind::Gray8},
      {"no ImageLength, no strips", noHeight, Kind::Gray16},
      {"ImageWidth 0, RGB, no strips", zeroWidthRgb, Kind::Rgba8Premul},
      {"no entries at all", nothing, Kind::Gray8},
  };
  // The kind is still worked out for an empty raster, from whatever entries remain. A lone
  // BitsPerSample of 16 gives Gray16, and with nothing at all the defaults of one bit and
  // WhiteIsZero lead to Gray8.
  for (const Case& c : cases) {
    auto image = decode(c.file);
    ASSERT_TRUE(image) << c.name << ": " << image.error().message;
    EXPECT_TRUE(image->empty()) << c.name;
    EXPECT_EQ(image->kind, c.kind) << c.name;
    EXPECT_TRUE(image->pix8.empty() && image->pix16.empty()) << c.name;
  }
}

// Compression absent, 0 or 1 is none; RowsPerStrip absent, 0 or beyond the
// height is the whole image in one strip.
TEST(Defaults, NoCompressionAndOneStrip) {
  // Six different values, so a row that is dropped, repeated or shifted changes the result.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  std::vector<std::optional<uint32_t>> compressions = {std::nullopt, 0u, 1u};
  std::vector<std::optional<uint32_t>> rows = {std::nullopt, 0u, 3u, 100u};
  // The two loops give 3 x 4 = 12 files, where nullopt leaves the tag out. The data is one strip
  // of six bytes in each of them, so a RowsPerStrip of 0 or 100 must neither divide the image
  // further nor ask for rows beyond the third.
  for (auto compression : compressions) {
    for (auto rowsPerStrip : rows) {
      TiffBuilder b = imageEntries(2, 3, {8}, 1);
      if (compression) b.add(kCompression, kShort, {*compression});
      if (rowsPerStrip) b.add(kRowsPerStrip, kLong, {*rowsPerStrip});
      auto image = decode(b.strips({pixels}));
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->pix8, pixels);
    }
  }
}

// One row of the table below. The length of bits is the number of samples per pixel, and
// extraSamples tells an absent tag (nullopt) apart from a tag holding 0, though both are refused
// for RGBA.
struct KindCase {
  const char* name;
  uint32_t photometric;
  std::vector<uint32_t> bits;
  std::optional<uint32_t> extraSamples;
  std::optional<Kind> kind;  // nullopt: refused
  // Part of the expected error message; it is read just for rows whose kind is nullopt.
  const char* why = "";
};

// The raster kind table, and what falls outside it.
TEST(Kinds, ChosenByTheTable) {
  // In these rows an empty pair of braces in the fourth place leaves ExtraSamples out, and in the
  // fifth place it means refusal. A new kind or a newly accepted layout needs its row moved from
  // one form to the other, with the reason text removed.
  const KindCase cases[] = {
      {"WhiteIsZero 1-bit", 0, {1}, {}, Kind::Gray8},
      {"BlackIsZero 8-bit", 1, {8}, {}, Kind::Gray8},
      {"BlackIsZero 16-bit", 1, {16}, {}, Kind::Gray16},
      {"gray with an extra sample", 1, {8, 8}, {}, Kind::Gray8},
      {"RGB 8-bit", 2, {8, 8, 8}, {}, Kind::Rgba8Premul},
      {"RGB 16-bit", 2, {16, 16, 16}, {}, Kind::Rgba16Premul},
      {"RGBA associated", 2, {8, 8, 8, 8}, 1u, Kind::Rgba8Premul},
      {"RGBA unassociated", 2, {8, 8, 8, 8}, 2u, Kind::Rgba8Straight},
      {"RGBA16 associated", 2, {16, 16, 16, 16}, 1u, Kind::Rgba16Premul},
      {"RGBA16 unassociated", 2, {16, 16, 16, 16}, 2u, Kind::Rgba16Straight},
      {"palette 1-bit", 3, {1}, {}, Kind::Paletted},
      {"palette 8-bit", 3, {8}, {}, Kind::Paletted},
      {"palette 16-bit", 3, {16}, {}, Kind::Paletted},
      {"CMYK 8-bit", 5, {8, 8, 8, 8}, {}, Kind::Cmyk8},
      {"CMYK with a fifth sample", 5, {8, 8, 8, 8, 8}, {}, Kind::Cmyk8},
      {"RGBA without ExtraSamples", 2, {8, 8, 8, 8}, {}, {}, "ExtraSamples 0"},
      {"RGBA with ExtraSamples 0", 2, {8, 8, 8, 8}, 0u, {}, "ExtraSamples 0"},
      {"RGBA with ExtraSamples 3", 2, {8, 8, 8, 8}, 3u, {}, "ExtraSamples 3"},
      {"RGB with two samples", 2, {8, 8}, {}, {}, "RGB with samples: 2"},
      {"RGB with five samples", 2, {8, 8, 8, 8, 8}, 2u, {}, "RGB with samples: 5"},
      {"RGB 1-bit", 2, {1, 1, 1}, {}, {}, "1-bit RGB"},
      {"RGB of mixed depths", 2, {8, 16, 8}, {}, {}, "different depths"},
      {"CMYK 1-bit", 5, {1, 1, 1, 1}, {}, {}, "CMYK with depth 1"},
      {"CMYK 16-bit", 5, {16, 16, 16, 16}, {}, {}, "CMYK with depth 16"},
      {"CMYK with three samples", 5, {8, 8, 8}, {}, {}, "CMYK with samples: 3"},
      {"YCbCr 8-bit", 6, {8, 8, 8}, {}, Kind::Rgba8Premul},
      {"YCbCr 16-bit", 6, {16, 16, 16}, {}, {}, "YCbCr with depth 16"},
      {"YCbCr 1-bit", 6, {1, 1, 1}, {}, {}, "YCbCr with depth 1"},
      {"YCbCr with four samples", 6, {8, 8, 8, 8}, {}, {}, "YCbCr with samples: 4"},
      {"photometric 4 (mask)", 4, {1}, {}, {}, "PhotometricInterpretation 4"},
      {"CIELab", 8, {8, 8, 8}, {}, {}, "PhotometricInterpretation 8"},
      {"depth 4", 1, {4}, {}, {}, "sample depth 4"},
      {"depth 32", 1, {32}, {}, {}, "sample depth 32"},
      {"depth 0", 1, {0}, {}, {}, "sample depth 0"},
  };
  for (const KindCase& c : cases) {
    TiffBuilder b = imageEntries(1, 1, c.bits, c.photometric);
    if (c.extraSamples) b.add(kExtraSamples, kShort, {*c.extraSamples});
    // Sixteen zero bytes are more than the largest pixel here needs (four 16-bit samples take 8),
    // so an accepted row cannot fail for lack of data and a refused one must be refused for its
    // layout.
    b.strips({std::vector<uint8_t>(16, 0)});
    auto image = decode(b);
    if (c.kind) {
      ASSERT_TRUE(image) << c.name << ": " << image.error().message;
      EXPECT_EQ(image->kind, *c.kind) << c.name;
    } else {
      EXPECT_TRUE(refused(image, c.why)) << c.name;
    }
  }
}

TEST(Kinds, SampleFormatMustBeUnsigned) {
  for (uint32_t format : {1u, 2u, 3u, 4u}) {
    TiffBuilder b = imageEntries(1, 1, {8, 8, 8}, 2);
    // The odd format sits on the middle sample, so a check that looked at the first value alone
    // would let formats 2, 3 and 4 through.
    b.add(kSampleFormat, kShort, {1, format, 1}).strips({{1, 2, 3}});
    auto image = decode(b);
    if (format == 1) {
      EXPECT_TRUE(image) << image.error().message;
    } else {
      EXPECT_TRUE(refused(image, "SampleFormat")) << format;
    }
  }
}

TEST(Pixels, OneBitRowsStartOnByteBoundaries) {
  // 3 x 2: each row is one byte, its low five bits padding.
  for (uint32_t photometric : {0u, 1u}) {
    // The top three bits are 101 in the first byte and 010 in the second. The padding of the first
    // row is all ones: if the second row carried on from the fourth bit instead of the next byte,
    // it would start with 255, 255, 255 rather than 0, 255, 0.
    auto image = decode(imageEntries(3, 2, {1}, photometric).strips({{0b10111111, 0b01000000}}));
    ASSERT_TRUE(image) << image.error().message;
    const std::vector<uint8_t> blackIsZero = {255, 0, 255, 0, 255, 0};
    std::vector<uint8_t> want = blackIsZero;
    // WhiteIsZero flips the widened values, so the first row turns from 255, 0, 255 into 0, 255,
    // 0.
    if (photometric == 0) {
      for (uint8_t& v : want) v = static_cast<uint8_t>(255 - v);
    }
    EXPECT_EQ(image->pix8, want) << photometric;
  }
}

TEST(Pixels, SixteenBitGrayInFileByteOrder) {
  for (bool big : {false, true}) {
    for (uint32_t photometric : {0u, 1u}) {
      // The samples must be laid out in the same byte order that imageEntries is told to use. Both
      // values have two different bytes, so a swap shows: 0x1234 would come out as 0x3412.
      auto data = big ? be16({0x1234, 0xFFFE}) : le16({0x1234, 0xFFFE});
      auto image = decode(imageEntries(2, 1, {16}, photometric, big).strips({data}));
      ASSERT_TRUE(image) << image.error().message;
      // For 16 bits the inversion is taken from 65535: 0xFFFF - 0x1234 = 0xEDCB and 0xFFFF -
      // 0xFFFE = 0x0001.
      const std::vector<uint16_t> want =
          photometric == 1 ? std::vector<uint16_t>{0x1234, 0xFFFE} : std::vector<uint16_t>{0xEDCB, 0x0001};
      EXPECT_EQ(image->pix16, want) << big << photometric;
    }
  }
}

TEST(Pixels, GrayWithExtraSamplesTakesTheFirst) {
  // The second pixel starts three bytes in, at 20. The extra samples are skipped, not packed into
  // the raster, so two pixels give two bytes.
  auto image = decode(imageEntries(2, 1, {8, 8, 8}, 1).strips({{10, 99, 98, 20, 97, 96}}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{10, 20}));
}

TEST(Pixels, RgbGetsFullAlphaAndRgbaIsCopied) {
  auto rgb = decode(imageEntries(1, 1, {8, 8, 8}, 2).strips({{1, 2, 3}}));
  ASSERT_TRUE(rgb) << rgb.error().message;
  EXPECT_EQ(rgb->pix8, (std::vector<uint8_t>{1, 2, 3, 255}));

  // In 16 bits the added alpha is 0xFFFF and not 255, and 0x8003 checks that both bytes of a
  // sample survive.
  auto rgb16 = decode(imageEntries(1, 1, {16, 16, 16}, 2, true).strips({be16({1, 2, 0x8003})}));
  ASSERT_TRUE(rgb16) << rgb16.error().message;
  EXPECT_EQ(rgb16->pix16, (std::vector<uint16_t>{1, 2, 0x8003, 0xFFFF}));

  // Colour above alpha is kept as stored even for associated alpha.
  TiffBuilder rgba = imageEntries(1, 1, {8, 8, 8, 8}, 2);
  auto premul = decode(rgba.add(kExtraSamples, kShort, {1}).strips({{200, 2, 3, 100}}));
  ASSERT_TRUE(premul) << premul.error().message;
  EXPECT_EQ(premul->pix8, (std::vector<uint8_t>{200, 2, 3, 100}));

  // A fifth sample is dropped for CMYK, leaving four bytes a pixel.
  TiffBuilder cmyk = imageEntries(1, 1, {8, 8, 8, 8, 8}, 5);
  auto image = decode(cmyk.strips({{1, 2, 3, 4, 5}}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(Palette, ColorMapAndUncheckedIndices) {
  TiffBuilder b = imageEntries(3, 1, {8}, 3);
  // Two entries: red, green and blue values each in their own third.
  b.add(kColorMap, kShort, {0xFFFF, 0x1000, 0x0000, 0x2000, 0x0001, 0x3000}).strips({{0, 1, 7}});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->kind, Kind::Paletted);
  EXPECT_EQ(image->paletteSize, 2);
  // With two entries, entry i is made of values i, i + 2 and i + 4 of the map: entry 0 takes
  // 0xFFFF, 0x0000 and 0x0001. The components keep their 16 bits, and alpha is added as 0xFFFF.
  EXPECT_EQ(image->palette[0], (raster::Color16{0xFFFF, 0x0000, 0x0001, 0xFFFF}));
  EXPECT_EQ(image->palette[1], (raster::Color16{0x1000, 0x2000, 0x3000, 0xFFFF}));
  // Index 7 has no entry: stored as is, and the padded table draws it black.
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{0, 1, 7}));
  EXPECT_EQ(image->palette[7], (raster::Color16{0, 0, 0, 0xFFFF}));

  // A palette image without a ColorMap is accepted with no colours. The byte 0x40 is 01000000, so
  // the two indices are 0 and 1; they stay indices and are not widened to 0 and 255 as 1-bit gray
  // is.
  auto noMap = decode(imageEntries(2, 1, {1}, 3).strips({{0x40}}));
  ASSERT_TRUE(noMap) << noMap.error().message;
  EXPECT_EQ(noMap->paletteSize, 0);
  EXPECT_EQ(noMap->pix8, (std::vector<uint8_t>{0, 1}));
}

// 16-bit indices past 255 have no 8-bit index of their own: stored as 255,
// which has no entry while the table holds fewer than 256 colours; with a
// full table the image is refused rather than shown in a wrong colour.
TEST(Palette, SixteenBitIndexPastTheTable) {
  // Two colours and the indices 1, 255 and 300. The last must become 255; cutting it to its low
  // byte would give 300 - 256 = 44 instead.
  TiffBuilder small = imageEntries(3, 1, {16}, 3);
  small.add(kColorMap, kShort, {1, 2, 3, 4, 5, 6}).strips({le16({1, 255, 300})});
  auto image = decode(small);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 255, 255}));

  TiffBuilder full = imageEntries(2, 1, {16}, 3);
  // 768 values are 3 x 256, a full table, so 255 now names a real colour and can no longer stand
  // for an index without one.
  full.add(kColorMap, kShort, std::vector<uint32_t>(768, 9));
  // The strip goes into a copy, so that full can take a different strip for the next check. Index
  // 255 is still allowed with a full table; 256 is the first that is not.
  EXPECT_TRUE(decode(TiffBuilder(full).strips({le16({255, 3})})));
  EXPECT_TRUE(refused(decode(full.strips({le16({1, 256})})), "full colour table"));
}

TEST(Palette, RefusesMalformedColorMaps) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint32_t> values;
  };
  // The counts sit on either side of what is allowed: 0 values, 5 values, and 3 x 257 = 771 where
  // 768 is the most. The last row uses LONG because 0x10000 does not fit in a SHORT.
  const Case cases[] = {
      {"no values", kShort, {}},
      {"not a multiple of three", kShort, {1, 2, 3, 4, 5}},
      {"more than 256 entries", kShort, std::vector<uint32_t>(3 * 257, 1)},
      {"value beyond 16 bits", kLong, {1, 2, 0x10000}},
  };
  for (const Case& c : cases) {
    TiffBuilder b = imageEntries(1, 1, {8}, 3);
    b.add(kColorMap, c.type, c.values).strips({{0}});
    EXPECT_TRUE(refused(decode(b), "ColorMap")) << c.name;
  }
}

TEST(Predictor, UndoneForEightBitsPerRow) {
  // Two rows of 3 RGB pixels; differences restart on each row and wrap.
  TiffBuilder b = imageEntries(3, 2, {8, 8, 8}, 2);
  // Both rows share one strip, so the restart that is checked belongs to the row and not to the
  // start of a block.
  b.add(kPredictor, kShort, {2}).add(kRowsPerStrip, kShort, {2});
  b.strips({{10, 20, 250, 1, 1, 10, 2, 2, 2, 5, 6, 7, 1, 1, 1, 0, 0, 0}});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  // Blue of the first row runs 250, then 250 + 10 = 260, which wraps to 4, then 4 + 2 = 6. The
  // second row begins again at 5, 6, 7 as stored, adds 1 to each colour, then adds 0. Alpha is put
  // in afterwards and takes no part in the sums.
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{10, 20, 250, 255, 11, 21, 4, 255, 13, 23, 6, 255,  //
                                               5, 6, 7, 255, 6, 7, 8, 255, 6, 7, 8, 255}));
}

TEST(Predictor, UndoneForSixteenBitsInFileByteOrder) {
  for (bool big : {false, true}) {
    TiffBuilder b = imageEntries(3, 1, {16}, 1, big);
    b.add(kPredictor, kShort, {2});
    b.strips({big ? be16({0xFFF0, 0x0020, 0x0100}) : le16({0xFFF0, 0x0020, 0x0100})});
    auto image = decode(b);
    ASSERT_TRUE(image) << image.error().message;
    // 0xFFF0 + 0x0020 = 0x10010, which wraps to 0x0010, and adding 0x0100 gives 0x0110. Summing
    // byte by byte would lose the carry and give 0xFF10 for the second pixel, so the samples have
    // to be put together in file byte order before they are added.
    EXPECT_EQ(image->pix16, (std::vector<uint16_t>{0xFFF0, 0x0010, 0x0110})) << big;
  }
}

// Five samples a pixel take the general path.
TEST(Predictor, UndoneForManySamples) {
  TiffBuilder b = imageEntries(2, 1, {8, 8, 8, 8, 8}, 5);
  // The second pixel adds the sample five places back: 1 + 10 = 11 up to 4 + 40 = 44. The fifth
  // sample counts for that distance even though it is then left out of the CMYK raster.
  auto image = decode(b.add(kPredictor, kShort, {2}).strips({{1, 2, 3, 4, 5, 10, 20, 30, 40, 50}}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 2, 3, 4, 11, 22, 33, 44}));
}

// Other Predictor values, and Predictor 2 on 1-bit samples, leave the data
// as stored.
TEST(Predictor, OtherCasesLeaveDataAsStored) {
  // Had the differences been undone, 5, 5 would come out as 5, 10. An unknown predictor value is
  // not an error here.
  for (uint32_t predictor : {1u, 3u, 7u}) {
    TiffBuilder b = imageEntries(2, 1, {8}, 1);
    auto image = decode(b.add(kPredictor, kShort, {predictor}).strips({{5, 5}}));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pix8, (std::vector<uint8_t>{5, 5})) << predictor;
  }
  // Had the differences been summed along the row, the leading 1 would carry through and make all
  // eight pixels 255.
  TiffBuilder b = imageEntries(8, 1, {1}, 1);
  auto image = decode(b.add(kPredictor, kShort, {2}).strips({{0x80}}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0}));
}

// PlanarConfiguration 2: each sample from its own plane, strips of plane 0
// first, then plane 1, and so on.
TEST(Planar, SamplesComeFromTheirPlanes) {
  TiffBuilder rgb = imageEntries(2, 2, {8, 8, 8}, 2);
  // With two one-row strips to a plane, the strip for a plane and row is plane * 2 + row, so green
  // of the second row is strip 1 * 2 + 1 = 3, holding 30, 1.
  rgb.add(kPlanarConfiguration, kShort, {2}).add(kRowsPerStrip, kShort, {1}).add(kPredictor, kShort, {2});
  // Planes R, G, B, two one-row strips each, differenced along each row.
  rgb.strips({{1, 1}, {3, 1}, {10, 1}, {30, 1}, {100, 1}, {200, 1}});
  auto image = decode(rgb);
  ASSERT_TRUE(image) << image.error().message;
  // Within a plane the predictor steps by one sample and not by three: strip 0 holds 1, 1 and
  // gives red 1, 2. The fourth strip gives green 30, 31 for the second row.
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 10, 100, 255, 2, 11, 101, 255,  //
                                               3, 30, 200, 255, 4, 31, 201, 255}));

  // Four planes of one 16-bit sample, each in its own strip, are gathered into one pixel;
  // ExtraSamples 2 makes the alpha plane unassociated.
  TiffBuilder rgba = imageEntries(1, 1, {16, 16, 16, 16}, 2, true);
  rgba.add(kPlanarConfiguration, kShort, {2}).add(kExtraSamples, kShort, {2});
  auto straight = decode(rgba.strips({be16({1}), be16({2}), be16({3}), be16({4})}));
  ASSERT_TRUE(straight) << straight.error().message;
  EXPECT_EQ(straight->kind, Kind::Rgba16Straight);
  EXPECT_EQ(straight->pix16, (std::vector<uint16_t>{1, 2, 3, 4}));

  // Gray with an extra plane: plane 0 only.
  TiffBuilder gray = imageEntries(2, 1, {8, 8}, 1);
  auto first = decode(gray.add(kPlanarConfiguration, kShort, {2}).strips({{5, 6}, {7, 8}}));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->pix8, (std::vector<uint8_t>{5, 6}));

  // With one sample, PlanarConfiguration changes nothing.
  TiffBuilder single = imageEntries(2, 1, {8}, 1);
  auto same = decode(single.add(kPlanarConfiguration, kShort, {2}).strips({{5, 6}}));
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->pix8, (std::vector<uint8_t>{5, 6}));
}

// Makes a tile whose byte at (x, y) is tag + 16 * y + x, kept to its low eight bits. In a 16 x 16
// tile with tag 0 the 256 values are all different, so a pixel tells where in the tile it came
// from, and the tag shifts them from tile to tile.
std::vector<uint8_t> tileBytes(uint32_t width, uint32_t length, uint8_t tag) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < length; ++y) {
    for (uint32_t x = 0; x < width; ++x) out.push_back(static_cast<uint8_t>(tag + 16 * y + x));
  }
  return out;
}

// Tiles are stored at full size; what falls beyond the right and bottom
// edges is dropped.
TEST(Tiles, ClippedAtTheEdges) {
  TiffBuilder narrow = imageEntries(10, 3, {8}, 1);
  narrow.add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {16}).tiles({tileBytes(16, 16, 0)});
  auto image = decode(narrow);
  ASSERT_TRUE(image) << image.error().message;
  for (uint32_t y = 0; y < 3; ++y) {
    // Rows are 16 bytes apart in the tile and 10 apart in the raster. Copying with one stride for
    // both would put the tile's byte 10 at the start of the second row, where 16 is expected.
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(image->pix8[y * 10 + x], 16 * y + x) << x << "," << y;
  }

  // 20 x 18 in 16 x 16 tiles: four tiles, row by row.
  TiffBuilder grid = imageEntries(20, 18, {8}, 1);
  // 20 columns and 18 rows need two tiles each way, the right ones keeping 4 columns and the
  // bottom ones 2 rows. The tags 0 to 3 follow the storage order: across first, then down.
  grid.add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {16});
  grid.tiles({tileBytes(16, 16, 0), tileBytes(16, 16, 1), tileBytes(16, 16, 2), tileBytes(16, 16, 3)});
  auto four = decode(grid);
  ASSERT_TRUE(four) << four.error().message;
  auto at = [&](uint32_t x, uint32_t y) { return four->pix8[y * 20 + x]; };
  // The checks sit at the tile corners, where a wrong offset shows first. (15, 15) is the last
  // pixel of tile 0, 240 + 15 = 255, and (16, 0) is the first of tile 1.
  EXPECT_EQ(at(15, 15), 255);
  EXPECT_EQ(at(16, 0), 1);
  EXPECT_EQ(at(19, 15), static_cast<uint8_t>(1 + 16 * 15 + 3));
  EXPECT_EQ(at(0, 16), 2);
  // This is column 3, row 1 of tile 3, so 3 + 16 + 3 = 22.
  EXPECT_EQ(at(19, 17), static_cast<uint8_t>(3 + 16 + 3));
}

TEST(Tiles, NeedTileLength) {
  TiffBuilder b = imageEntries(4, 4, {8}, 1);
  b.add(kTileWidth, kShort, {16}).tiles({tileBytes(16, 16, 0)});
  EXPECT_TRUE(refused(decode(b), "TileWidth without TileLength"));
}

struct BlockCase {
  const char* name;
  TiffBuilder file;
  const char* why;
};

TEST(Blocks, RefusesMissingShortOrOutsideData) {
  const std::vector<uint8_t> row(4, 9);
  // Three one-row strips are called for; the cases copy this builder before adding to it, so the
  // shared base stays without strips.
  TiffBuilder threeStrips = imageEntries(4, 3, {8}, 1);
  threeStrips.add(kRowsPerStrip, kShort, {1});

  TiffBuilder noCounts = imageEntries(4, 1, {8}, 1);
  noCounts.add(kStripOffsets, kLong, {8});
  TiffBuilder noOffsets = imageEntries(4, 1, {8}, 1);
  noOffsets.add(kStripByteCounts, kLong, {4});
  // The offset plus 4 is 0xFFFFFF04, which still fits in 32 bits, so this case is about an offset
  // beyond the file and not about a sum that wraps.
  TiffBuilder pastEnd = imageEntries(4, 1, {8}, 1);
  pastEnd.add(kStripOffsets, kLong, {0xFFFFFF00}).add(kStripByteCounts, kLong, {4});
  // strips() records a byte count of its own, and the expected refusal relies on this later add
  // taking its place. The same holds for the wrapping count and for the list of two counts below.
  TiffBuilder countLies = imageEntries(4, 1, {8}, 1);
  countLies.strips({row}).add(kStripByteCounts, kLong, {100000});
  // Added to the strip's offset in 32 bits, this count would wrap round to one less than the
  // offset and look as if it ended inside the file.
  TiffBuilder wraps = imageEntries(4, 1, {8}, 1);
  wraps.strips({row}).add(kStripByteCounts, kLong, {0xFFFFFFFF});
  // Once TileWidth is present the tile entries are the ones consulted; strip entries do not stand
  // in for them.
  TiffBuilder tilesWithoutTileOffsets = imageEntries(4, 4, {8}, 1);
  tilesWithoutTileOffsets.add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {16}).strips({row});

  // In the PackBits case 0x81 repeats the next byte 257 - 129 = 128 times, while 4 x 33 pixels
  // need 132 bytes. The data is well formed, then, but ends four bytes early. The 16-bit case
  // stops in the middle of its second sample: 3 bytes where 4 are needed.
  BlockCase cases[] = {
      {"fewer offsets than strips", TiffBuilder(threeStrips).strips({row, row}),
       "fewer block offsets or byte counts than blocks"},
      {"fewer byte counts than strips",
       TiffBuilder(threeStrips).strips({row, row, row}).add(kStripByteCounts, kLong, {4, 4}),
       "fewer block offsets or byte counts than blocks"},
      {"no byte counts", noCounts, "block offsets or byte counts missing"},
      {"no offsets", noOffsets, "block offsets or byte counts missing"},
      {"tiles given as strips", tilesWithoutTileOffsets, "block offsets or byte counts missing"},
      {"strip past the end", pastEnd, "block data past the end"},
      {"byte count past the end", countLies, "block data past the end"},
      {"byte count wrapping around", wraps, "block data past the end"},
      {"short strip", imageEntries(4, 1, {8}, 1).strips({{1, 2, 3}}), "ends before its last pixel"},
      {"PackBits strip too short to fill its rows",
       TiffBuilder(imageEntries(4, 33, {8}, 1)).add(kCompression, kShort, {32773}).strips({{0x81, 7}}),
       "ends before its last pixel"},
      {"short 16-bit strip", imageEntries(2, 1, {16}, 1).strips({{1, 2, 3}}), "ends before its last pixel"},
  };
  for (const BlockCase& c : cases) EXPECT_TRUE(refused(decode(c.file), c.why)) << c.name;
}

// Blocks sharing bytes are fine while all their data together fits in the
// file; beyond that a small file could make the decoder work without end.
TEST(Blocks, SharedDataBoundedByTheFile) {
  const std::vector<uint8_t> row = {1, 2, 3, 4};
  TiffBuilder shared = imageEntries(4, 2, {8}, 1);
  // The last argument gives, for each strip, which of the data blocks it points to. Both strips
  // point to block 0, so the four bytes are read twice: 8 bytes of block data, still less than the
  // file.
  shared.add(kRowsPerStrip, kShort, {1}).strips({row}, kLong, {0, 0});
  auto image = decode(shared);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));

  // 600 one-row strips all reading the same 100 bytes of a ~5 KiB file.
  const std::vector<uint8_t> wide(100, 7);
  TiffBuilder many = imageEntries(100, 600, {8}, 1);
  // The byte counts add up to 600 x 100 = 60000, about twelve times the file, though each strip
  // alone lies within it.
  many.add(kRowsPerStrip, kShort, {1}).strips({wide}, kLong, std::vector<size_t>(600, 0));
  EXPECT_TRUE(refused(decode(many), "more data than the file holds"));
}

// An 8-bit palette image of one short strip, its colours all black.
TiffBuilder palette(uint32_t width, uint32_t height) {
  TiffBuilder b = imageEntries(width, height, {8}, 3);
  b.add(kColorMap, kShort, std::vector<uint32_t>(768, 0));
  // Four bytes are far too few for the sizes this is used with, so such a file ends at a size
  // check or, if it passes those, at the check for missing pixels.
  return b.strips({{0, 0, 0, 0}});
}

// Sizes are checked in 64-bit arithmetic before anything is allocated.
TEST(Bounds, RefusesHugeRastersBeforeAllocating) {
  const std::vector<uint8_t> row(4, 0);
  struct Case {
    const char* name;
    TiffBuilder file;
    const char* why;
    // Rows that give no limits run under the defaults; the others change one limit to reach the
    // check they name.
    Limits limits = {};
  };
  std::vector<uint32_t> manySamples(1100, 8);
  // The raster is just 4 x 4, so the refusal has to come from the width of the tile and not from
  // the size of the image.
  TiffBuilder wideTile = imageEntries(4, 4, {8}, 1);
  wideTile.add(kTileWidth, kLong, {0x80000000}).add(kTileLength, kShort, {16}).tiles({row});
  // Ten JPEG tiles of 2^26 pixels each, all reading one byte (nothing
  // bounds how much a JPEG byte can decode to).
  TiffBuilder wideTiles = imageEntries(1, 10, {8, 8, 8}, 6);
  // A tile decodes to 2^26 x 3 bytes, 192 MiB, and ten of them to 1920 MiB. The case below lifts
  // the bound on block rows, which would otherwise answer first, so that the total is what
  // refuses.
  wideTiles.add(kCompression, kShort, {7}).add(kTileWidth, kLong, {0x4000000}).add(kTileLength, kLong, {1});
  wideTiles.tiles({{0}}, kLong, std::vector<size_t>(10, 0));
  // Every plane's strip, or a row of tiles, is held whole at once.
  TiffBuilder planarCmyk = imageEntries(4096, 4097, {8, 8, 8, 8}, 5);
  // Each plane is 4096 x 4097 bytes, and the four together come to 16384 bytes more than 64 MiB. A
  // plane by itself is about 16 MiB, so the sum over the planes is what counts.
  planarCmyk.add(kPlanarConfiguration, kShort, {2}).strips({row, row, row, row});
  TiffBuilder tileRow = imageEntries(16384, 1376, {8, 8, 8}, 2);
  // 16384 / 1024 gives 16 tiles across, each 1024 x 1376 x 3 = 4227072 bytes. The row of them
  // takes 67633152 bytes, just above 64 MiB (67108864).
  tileRow.add(kTileWidth, kShort, {1024}).add(kTileLength, kShort, {1376});
  tileRow.tiles({row}, kLong, std::vector<size_t>(16, 0));
  // One-row strips, all reading the same row.
  const auto rowStrips = [&](uint32_t count) {
    TiffBuilder b = imageEntries(4, count, {8}, 1);
    b.add(kRowsPerStrip, kShort, {1}).strips({row}, kLong, std::vector<size_t>(count, 0));
    return b;
  };
  // The widths and heights are chosen so that the named check is the one to answer. RGB is counted
  // as the RGBA it becomes: 8192 x 8193 x 4 is 32768 bytes over 256 MiB. The sides of 0xFFFFFFFF
  // would multiply to 1 in 32 bits. The CMYK case lifts maxRasterBytes because its 8193 x 8192 x 4
  // bytes would be refused there first.
  Case cases[] = {
      {"2^20 + 1 strips", rowStrips((1u << 20) + 1), "too many blocks"},
      // The least the decoder hands over is a row.
      {"a gray row of 2^24 + 1 pixels", imageEntries((1u << 24) + 1, 1, {8}, 1).strips({row}),
       "raster rows too long"},
      {"an RGB row of 2^22 + 1 pixels (held as RGBA)", imageEntries((1u << 22) + 1, 1, {8, 8, 8}, 2).strips({row}),
       "raster rows too long"},
      {"1001 strips of at most 1000", rowStrips(1001), "too many blocks", Limits{.maxBlocks = 1000}},
      {"4 Gi pixels", imageEntries(0xFFFFFFFF, 0xFFFFFFFF, {8}, 1).strips({row}), "raster too large"},
      {"2^28 + 1 pixels", imageEntries(16385, 16384, {8}, 1).strips({row}), "raster too large"},
      {"2 GiB of 16-bit RGBA", imageEntries(16384, 16384, {16, 16, 16}, 2).strips({row}), "raster too large"},
      {"a row over 256 MiB of RGBA", imageEntries(8192, 8193, {8, 8, 8}, 2).strips({row}), "raster too large"},
      {"a row over 256 MiB of 16-bit gray", imageEntries(16384, 8193, {16}, 1).strips({row}), "raster too large"},
      {"1100 samples a pixel", imageEntries(1024, 1024, manySamples, 1).strips({row}), "decoded blocks too large"},
      {"a tile 2^31 pixels wide", wideTile, "block rows too long"},
      {"tiles 2^26 pixels wide", wideTiles, "decoded blocks too large",
       Limits{.maxBlockRowBytes = UINT64_MAX}},
      {"4 planes of 4096 x 4097 CMYK in one strip each", planarCmyk, "row of blocks too large"},
      {"16 colour tiles of 1376 rows across", tileRow, "row of blocks too large"},
      // CMYK, palette and 16-bit pixels cost several times an 8-bit one.
      {"2^26 + 8192 pixels of 16-bit gray", imageEntries(8193, 8192, {16}, 1).strips({row}),
       "costly raster too large"},
      {"2^26 + 8192 palette pixels", palette(8193, 8192), "costly raster too large"},
      {"2^26 + 8192 CMYK pixels, within the raster bytes of band decoding",
       imageEntries(8193, 8192, {8, 8, 8, 8}, 5).strips({row}), "costly raster too large",
       Limits{.maxRasterBytes = UINT64_MAX}},
  };
  // The reason is compared and not just the failure: these files are mostly too short as well, so
  // a missing size check would still end in an error, but a different one.
  for (const Case& c : cases) EXPECT_TRUE(refused(Decode(c.file.build(), c.limits), c.why)) << c.name;
  // The limit is inclusive. The 1000 strips of 4 bytes also stay within what the file holds, since
  // its 1000 LONG offsets alone take that much.
  EXPECT_TRUE(Decode(rowStrips(1000).build(), Limits{.maxBlocks = 1000})) << "1000 strips of at most 1000";
  // A row of exactly 16 MiB passes that check (and fails on its data).
  EXPECT_TRUE(refused(Decode(imageEntries(1u << 24, 1, {8}, 1).strips({row}).build()), "block data ends"));
}

// Rasters exactly at the bounds pass the size check: with too little data
// they are refused for that instead, still before anything is allocated.
TEST(Bounds, AdmitsRastersAtTheBounds) {
  const std::vector<uint8_t> row(4, 0);
  // Each size is one row or one column short of a refused one above: 16384 x 16384 is 2^28 pixels
  // of 8-bit gray, 8192 x 8192 RGB takes exactly 256 MiB as RGBA, and 2^26 pixels is the most for
  // 16-bit gray, CMYK and palette.
  const TiffBuilder files[] = {
      imageEntries(16384, 16384, {8}, 1).strips({row}),
      imageEntries(8192, 8192, {8, 8, 8}, 2).strips({row}),
      imageEntries(8192, 8192, {16}, 1).strips({row}),
      imageEntries(8192, 8192, {8, 8, 8, 8}, 5).strips({row}),
      palette(8192, 8192),
  };
  for (const TiffBuilder& f : files) EXPECT_TRUE(refused(decode(f), "ends before its last pixel"));
}

// Strips no longer than the raster's rows are decoded into the raster and
// converted there; they must give what the same samples stored plainly
// (placed straight from the file) give, at every width.
TEST(Strips, ConvertedInPlaceAsFromTheFile) {
  // Hides raster::Kind inside this test. An extra of 0 means that ExtraSamples is left out, not
  // that it is written as 0.
  struct Kind {
    const char* name;
    std::vector<uint32_t> bits;
    uint32_t photometric;
    uint32_t extra;
  };
  const Kind kinds[] = {
      {"gray 1-bit", {1}, 1, 0},       {"gray 1-bit WhiteIsZero", {1}, 0, 0}, {"gray 8-bit WhiteIsZero", {8}, 0, 0},
      {"gray 16-bit", {16}, 1, 0},     {"RGB", {8, 8, 8}, 2, 0},              {"RGB 16-bit", {16, 16, 16}, 2, 0},
      {"RGBA", {8, 8, 8, 8}, 2, 2},    {"palette 8-bit", {8}, 3, 0},          {"CMYK", {8, 8, 8, 8}, 5, 0},
  };
  for (const Kind& k : kinds) {
    // The widths run past 8 and 16, so 1-bit rows are tried with full last bytes and with partly
    // filled ones.
    for (uint32_t width = 1; width <= 19; ++width) {
      const uint32_t rows = 3;
      // Rounds a row up to whole bytes and takes the first depth for all samples, which holds for
      // the kinds listed. A 1-bit row of 9 pixels takes (9 + 7) / 8 = 2 bytes.
      const size_t rowBytes = (size_t{width} * k.bits.size() * k.bits[0] + 7) / 8;
      std::vector<uint8_t> samples(rowBytes * rows);
      // 37 is odd, so the values repeat only after 256 bytes and a sample written over before it
      // was read is likely to show.
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 37 + width);
      // PackBits literal runs of at most 128 bytes.
      std::vector<uint8_t> packed;
      for (size_t i = 0; i < samples.size(); i += 128) {
        const size_t n = std::min<size_t>(128, samples.size() - i);
        // A PackBits header of n - 1 announces n literal bytes. The largest case, 16-bit RGB at
        // width 19, has 19 x 6 x 3 = 342 bytes and is cut into runs of 128, 128 and 86, with no
        // regard to where rows end.
        packed.push_back(static_cast<uint8_t>(n - 1));
        packed.insert(packed.end(), samples.begin() + i, samples.begin() + i + n);
      }
      auto file = [&](uint32_t compression, const std::vector<uint8_t>& data) {
        TiffBuilder b = imageEntries(width, rows, k.bits, k.photometric);
        if (k.extra) b.add(kExtraSamples, kShort, {k.extra});
        return decode(b.add(kCompression, kShort, {compression}).strips({data}));
      };
      // Both files hold the same samples, so the uncompressed one serves as the expected result
      // and no pixel values need to be worked out by hand.
      auto plain = file(1, samples);
      auto inPlace = file(32773, packed);
      ASSERT_TRUE(plain && inPlace) << k.name << " width " << width;
      EXPECT_EQ(inPlace->pix8, plain->pix8) << k.name << " width " << width;
      EXPECT_EQ(inPlace->pix16, plain->pix16) << k.name << " width " << width;
    }
  }
}

TEST(Compression, DeflateUnderEitherCode) {
  const std::vector<uint8_t> pixels = {9, 8, 7, 6, 5, 4};
  // compress2 reads size as the room available and writes back the length used, so the buffer
  // starts at the worst case and is cut down afterwards. Without the cut the strip would carry
  // stray bytes after the stream.
  uLongf size = compressBound(pixels.size());
  std::vector<uint8_t> stream(size);
  ASSERT_EQ(compress2(stream.data(), &size, pixels.data(), pixels.size(), 9), Z_OK);
  stream.resize(size);
  for (uint32_t compression : {8u, 32946u}) {
    TiffBuilder b = imageEntries(3, 2, {8}, 1);
    auto image = decode(b.add(kCompression, kShort, {compression}).strips({stream}));
    ASSERT_TRUE(image) << compression << ": " << image.error().message;
    EXPECT_EQ(image->pix8, pixels) << compression;
  }
}

// T4Options bit 0 lets a Group 3 block hold tagged rows; other entries,
// malformed ones included, leave Group 3 blocks read as one-dimensional
// rows, and Group 4 blocks ignore it.
TEST(Compression, Group3OptionsAllowTaggedRows) {
  // 16 x 2, rows differing so a two-dimensional row codes something.
  const std::vector<uint8_t> bits = {0x0F, 0x00, 0x3C, 0x81};
  std::vector<uint8_t> want;
  // The files are WhiteIsZero, so a set bit is black: 0x0F gives four pixels of 255 and then four
  // of 0.
  for (uint8_t byte : bits) {
    for (int bit = 7; bit >= 0; --bit) want.push_back((byte >> bit & 1) != 0 ? 0 : 255);
  }
  const auto oneD = encodeCcitt(bits, 16, 2, CcittEncoding::Group3OneD);
  const auto tagged = encodeCcitt(bits, 16, 2, CcittEncoding::Group3TwoD);
  const auto group4 = encodeCcitt(bits, 16, 2, CcittEncoding::Group4);
  struct Case {
    const char* name;
    // A function and not a value, since the cases differ in type, count and even in whether the
    // values lie inside the file.
    std::function<void(TiffBuilder&)> options;
    bool taggedRows;
  };
  // What matters is bit 0 of a single whole number: 5 has it and 4 does not. The rational 1/1, a
  // pair of ones, an empty entry and an entry pointing outside the file all count as not set, and
  // none of them makes the decoder refuse the file.
  const Case cases[] = {
      {"absent", [](TiffBuilder&) {}, false},
      {"LONG 0", [](TiffBuilder& b) { b.add(kT4Options, kLong, {0}); }, false},
      {"LONG 4 (fill bits)", [](TiffBuilder& b) { b.add(kT4Options, kLong, {4}); }, false},
      {"LONG 1", [](TiffBuilder& b) { b.add(kT4Options, kLong, {1}); }, true},
      {"SHORT 5", [](TiffBuilder& b) { b.add(kT4Options, kShort, {5}); }, true},
      {"RATIONAL", [](TiffBuilder& b) { b.add(kT4Options, kRational, {1, 1}); }, false},
      {"two values", [](TiffBuilder& b) { b.add(kT4Options, kLong, {1, 1}); }, false},
      {"no value", [](TiffBuilder& b) { b.addRaw(kT4Options, kLong, 0, {}); }, false},
      {"values past the end", [](TiffBuilder& b) { b.addField(kT4Options, kLong, 2, 0xFFFFFF00); }, false},
  };
  for (const Case& c : cases) {
    auto file = [&](uint32_t compression, const std::vector<uint8_t>& block) {
      TiffBuilder b = imageEntries(16, 2, {1}, 0);
      b.add(kCompression, kShort, {compression}).strips({block});
      c.options(b);
      return decode(b);
    };
    auto plain = file(3, oneD);
    // Untagged rows must decode in every case, so setting bit 0 permits tagged rows but does not
    // demand them.
    ASSERT_TRUE(plain) << c.name << ": " << plain.error().message;
    EXPECT_EQ(plain->pix8, want) << c.name;
    auto mixed = file(3, tagged);
    // Where tagged rows are not allowed the block must be refused; decoding it to wrong pixels
    // would fail here too.
    EXPECT_EQ(mixed.has_value(), c.taggedRows) << c.name;
    if (mixed) {
      EXPECT_EQ(mixed->pix8, want) << c.name;
    }
    auto g4 = file(4, group4);
    ASSERT_TRUE(g4) << c.name << ": " << g4.error().message;
    EXPECT_EQ(g4->pix8, want) << c.name;
  }
}

// A decoder opened under loose limits and asked for the whole raster under
// tighter ones ends as Open under the tighter ones would, with the same
// reason when refused, for every limit swept across the values where its
// outcome turns; with the decoded total and the block buffer swept
// together, which of the two refuses first follows the blocks' order.
TEST(DecodeImage, EndsAsAFreshOpenUnderItsLimits) {
  // 7 x 13 RGB in strips of 3 rows: 21-byte rows, 63-byte blocks but the
  // last, a raster of 364 bytes.
  std::vector<uint8_t> rgb(7 * 13 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 29);
  // Cuts the samples into blocks and encodes each by itself. The 273 bytes make four blocks of 63
  // and a last one of 21, a single row, so limits can turn at two different block sizes.
  auto stripsOf = [&](const std::vector<uint8_t>& samples, size_t blockBytes, auto&& encode) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at < samples.size(); at += blockBytes) {
      const size_t n = std::min(blockBytes, samples.size() - at);
      blocks.push_back(encode(std::span(samples).subspan(at, n)));
    }
    return blocks;
  };
  auto stored = [](std::span<const uint8_t> b) { return std::vector<uint8_t>(b.begin(), b.end()); };
  auto lzw = [](std::span<const uint8_t> b) { return encodeLzw(b); };
  TiffBuilder storedStrips = imageEntries(7, 13, {8, 8, 8}, 2);
  storedStrips.add(kRowsPerStrip, kShort, {3}).strips(stripsOf(rgb, 63, stored));
  TiffBuilder lzwStrips = imageEntries(7, 13, {8, 8, 8}, 2);
  lzwStrips.add(kCompression, kShort, {5}).add(kRowsPerStrip, kShort, {3}).strips(stripsOf(rgb, 63, lzw));
  TiffBuilder lzwOneStrip = imageEntries(7, 13, {8, 8, 8}, 2);
  // Without RowsPerStrip the whole image is one block of 273 bytes, which brings in the limits
  // that concern a strip held whole.
  lzwOneStrip.add(kCompression, kShort, {5}).strips({encodeLzw(rgb)});
  // Group 3 with tagged rows allowed: Open settles how the file reads.
  const std::vector<uint8_t> bits = {0x0F, 0x00, 0x3C, 0x81, 0xF0, 0x0F};
  TiffBuilder group3 = imageEntries(16, 3, {1}, 0);
  group3.add(kCompression, kShort, {3}).add(kT4Options, kLong, {1});
  group3.strips({encodeCcitt(bits, 16, 3, CcittEncoding::Group3TwoD)});
  struct File {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const File files[] = {{"stored strips", storedStrips.build()},
                        {"LZW strips", lzwStrips.build()},
                        {"LZW one strip", lzwOneStrip.build()},
                        {"Group 3 tagged rows", group3.build()}};
  using Field = uint64_t Limits::*;
  const Field fields[] = {&Limits::maxPixels,         &Limits::maxRasterBytes, &Limits::maxDecodedBytes,
                          &Limits::maxStoredRowBytes, &Limits::maxBlockBytes,  &Limits::maxWholeStripBytes};
  // Opens under default limits and decodes under the tight ones, then compares with a direct
  // Decode under the tight ones. A failed ASSERT leaves just this lambda, so the sweep goes on to
  // the next value.
  auto expectSame = [](const File& f, const Limits& tight, const std::string& what) {
    const auto opened = Decoder::Open(f.bytes, Limits{});
    ASSERT_TRUE(opened) << f.name << ": " << opened.error().message;
    const auto got = opened->decodeImage(tight, 1);
    const auto want = Decode(f.bytes, tight);
    ASSERT_EQ(got.has_value(), want.has_value()) << f.name << ", " << what;
    if (want) {
      EXPECT_EQ(got->pix8, want->pix8) << f.name << ", " << what;
    } else {
      // Message and kind must both agree, so a refusal for another limit does not pass as the same
      // outcome.
      EXPECT_EQ(got.error().message, want.error().message) << f.name << ", " << what;
      EXPECT_EQ(got.error().kind, want.error().kind) << f.name << ", " << what;
    }
  };
  for (const File& f : files) {
    for (size_t k = 0; k < std::size(fields); ++k) {
      // 400 lies beyond the largest figure of these files, the raster of 364 bytes, and on the way
      // the values cross 21 for a row, 63 for a block, 91 for the pixels and 273 for the decoded
      // total.
      for (uint64_t v = 0; v <= 400; ++v) {
        Limits tight;
        tight.*fields[k] = v;
        expectSame(f, tight, "limit " + std::to_string(k) + " at " + std::to_string(v));
      }
    }
    // Steps of 3 land exactly on the running totals 63, 126, 189, 252 and 273, while the even
    // block sizes pass on both sides of 21 and 63. The ranges end just above the full total and
    // the full block.
    for (uint64_t total = 0; total <= 300; total += 3) {
      for (uint64_t block = 0; block <= 80; block += 2) {
        Limits tight;
        tight.maxDecodedBytes = total;
        tight.maxBlockBytes = block;
        expectSame(f, tight, "decoded " + std::to_string(total) + ", block " + std::to_string(block));
      }
    }
  }
}

TEST(Compression, RefusesWhatIsNotSupported) {
  struct Case {
    const char* name;
    std::vector<uint32_t> bits;
    uint32_t photometric;
    uint32_t compression;
    uint32_t planar;
    const char* why;
  };
  const Case cases[] = {
      {"CCITT modified Huffman (2)", {1}, 0, 2, 1, "unsupported Compression 2"},
      {"old-style JPEG (6)", {8, 8, 8}, 6, 6, 1, "unsupported Compression 6"},
      {"JBIG (34661)", {1}, 0, 34661, 1, "unsupported Compression 34661"},
      {"Group 4 on 8-bit samples", {8}, 0, 4, 1, "CCITT"},
      {"Group 3 on RGB", {1, 1, 1}, 0, 3, 1, "CCITT"},
      {"JPEG with separate planes", {8, 8, 8}, 2, 7, 2, "JPEG with one plane per sample"},
  };
  // The three bytes would be enough for a stored 1 x 1 image, so the refusal comes from the
  // compression, or from pairing it with a depth, sample count or plane layout it cannot serve.
  for (const Case& c : cases) {
    TiffBuilder b = imageEntries(1, 1, c.bits, c.photometric);
    b.add(kCompression, kShort, {c.compression}).add(kPlanarConfiguration, kShort, {c.planar});
    EXPECT_TRUE(refused(decode(b.strips({{0, 0, 0}})), c.why)) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::tiff::test
