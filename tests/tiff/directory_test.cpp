// The header and the first directory: byte orders, entry rules, value types
// and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "decoder_test_util.hpp"
#include "support/tiff_builder.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::tiff::test {
namespace {

using namespace ostrel::testing;

// A 1 x 1 8-bit BlackIsZero image holding `value`.
TiffBuilder onePixel(uint8_t value, bool big = false) {
  return imageEntries(1, 1, {8}, 1, big).strips({{value}});
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* why;
};

TEST(Header, RefusesWhatIsNotClassicTiff) {
  std::vector<uint8_t> valid = onePixel(0x40).build();
  auto with = [&](std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> v = valid;
    std::copy(head.begin(), head.end(), v.begin());
    return v;
  };
  const HeaderCase cases[] = {
      {"empty", {}, "shorter than a TIFF header"},
      {"seven bytes", {'I', 'I', 42, 0, 8, 0, 0}, "shorter than a TIFF header"},
      {"magic in the wrong order", with({'I', 'I', 0, 42}), "not a classic TIFF header"},
      {"big-endian marker, little-endian magic", with({'M', 'M', 42, 0}), "not a classic TIFF header"},
      {"BigTIFF", with({'I', 'I', 43, 0}), "not a classic TIFF header"},
      {"mixed byte-order marker", with({'I', 'M', 42, 0}), "not a classic TIFF header"},
      {"directory past the end", with({'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}), "directory offset past the end"},
      {"directory count past the end",
       with({'I', 'I', 42, 0, static_cast<uint8_t>(valid.size() - 2), 0, 0, 0}),
       "past the end"},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_TRUE(refused(Decode(c.bytes), c.why)) << c.name;
  }
}

TEST(Header, BothByteOrders) {
  for (bool big : {false, true}) {
    auto image = decode(onePixel(0x40, big));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pix8, std::vector<uint8_t>{0x40});
  }
}

// Of two entries with one tag the later counts; entries come in any order.
TEST(Directory, LaterEntryWinsInAnyOrder) {
  TiffBuilder b;
  b.strips({{1, 2}})
      .add(kPhotometric, kShort, {1})
      .add(kImageWidth, kShort, {5})
      .add(kImageLength, kShort, {1})
      .add(kBitsPerSample, kShort, {8})
      .add(kImageWidth, kShort, {2});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->pix8, (std::vector<uint8_t>{1, 2}));

  // A later entry with a bad type counts too, and is refused.
  b.add(kImageWidth, kRational, {1, 1});
  EXPECT_TRUE(refused(decode(b), "ImageWidth has field type 5"));
}

// Tags not consulted are skipped whatever their type, count or offset;
// SamplesPerPixel among them, since the BitsPerSample count decides.
TEST(Directory, IgnoresOtherTags) {
  TiffBuilder b = onePixel(0x40);
  b.addField(270, kAscii, 1000, 0xFFFFFF00)  // ImageDescription past the end
      .addField(282, kRational, 1, 0xFFFFFFF0)
      .addField(50000, 99, 0xFFFFFFFF, 0)
      .add(kSamplesPerPixel, kShort, {7});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, std::vector<uint8_t>{0x40});
}

struct TypeCase {
  const char* name;
  uint16_t tag;
  uint16_t type;
  bool accepted;
};

TEST(Directory, ConsultedTagsTakeByteShortOrLong) {
  const TypeCase cases[] = {
      {"ImageLength as BYTE", kImageLength, kByte, true},
      {"ImageLength as LONG", kImageLength, kLong, true},
      {"ImageLength as SSHORT", kImageLength, kSshort, false},
      {"ImageLength as ASCII", kImageLength, kAscii, false},
      {"ImageLength as UNDEFINED", kImageLength, kUndefined, false},
      {"RowsPerStrip as SLONG", kRowsPerStrip, kSlong, false},
      {"Predictor as FLOAT", kPredictor, kFloat, false},
      {"JPEGTables as UNDEFINED", kJpegTables, kUndefined, true},
      {"JPEGTables as BYTE", kJpegTables, kByte, true},
      {"JPEGTables as SHORT", kJpegTables, kShort, false},
  };
  for (const TypeCase& c : cases) {
    // Added after onePixel's own entries, so this entry is the one that
    // counts; its value, 1, is valid for every tag in the table.
    std::vector<uint8_t> one(TiffBuilder::typeSize(c.type), 0);
    one[0] = 1;
    TiffBuilder b = onePixel(0x40);
    b.addRaw(c.tag, c.type, 1, one);
    auto image = decode(b);
    if (c.accepted) {
      EXPECT_TRUE(image) << c.name << ": " << image.error().message;
    } else {
      EXPECT_TRUE(refused(image, "has field type")) << c.name;
    }
  }
}

// PlanarConfiguration only picks planes over the chunky default: its signed
// types are read, and an entry of any other type counts as absent rather
// than refusing the file.
TEST(Directory, PlanarConfigurationOfAnyType) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> value;  // little-endian, the type's width
    bool planar;
  };
  const Case cases[] = {
      {"BYTE 2", kByte, {2}, true},
      {"SHORT 2", kShort, {2, 0}, true},
      {"LONG 2", kLong, {2, 0, 0, 0}, true},
      {"SSHORT 2", kSshort, {2, 0}, true},
      {"SLONG 2", kSlong, {2, 0, 0, 0}, true},
      {"SSHORT 1", kSshort, {1, 0}, false},
      {"SSHORT -2", kSshort, {0xFE, 0xFF}, false},
      {"SLONG 1", kSlong, {1, 0, 0, 0}, false},
      {"RATIONAL 2/1", kRational, {2, 0, 0, 0, 1, 0, 0, 0}, false},
      {"SRATIONAL 2/1", kSrational, {2, 0, 0, 0, 1, 0, 0, 0}, false},
      {"FLOAT 2", kFloat, {0, 0, 0, 0x40}, false},
      {"ASCII", kAscii, {'2'}, false},
      {"UNDEFINED 2", kUndefined, {2}, false},
  };
  // Two pixels, red then blue: chunky R G B R G B, or planes R R, G G, B B.
  const std::vector<uint8_t> data = {200, 0, 50, 0, 0, 90};
  const std::vector<uint8_t> chunky = {200, 0, 50, 255, 0, 0, 90, 255};
  const std::vector<uint8_t> planes = {200, 0, 0, 255, 0, 50, 90, 255};
  for (const Case& c : cases) {
    TiffBuilder b = imageEntries(2, 1, {8, 8, 8}, 2);
    b.addRaw(kPlanarConfiguration, c.type, 1, c.value);
    if (c.planar) {
      b.strips({{200, 0}, {0, 50}, {0, 90}});
    } else {
      b.strips({data});
    }
    auto image = decode(b);
    ASSERT_TRUE(image) << c.name << ": " << image.error().message;
    EXPECT_EQ(image->pix8, c.planar ? planes : chunky) << c.name;
  }
}

TEST(Directory, RefusesValuesPastTheEnd) {
  TiffBuilder b = imageEntries(1, 1, {8, 8, 8}, 2).strips({{1, 2, 3}});
  std::vector<uint8_t> file = b.build();
  ASSERT_TRUE(Decode(file));
  // BitsPerSample's three values are out of line; point them past the end,
  // then so that they straddle it.
  TiffBuilder lying = imageEntries(1, 1, {8}, 2).strips({{1, 2, 3}});
  lying.addField(kBitsPerSample, kShort, 3, static_cast<uint32_t>(file.size() + 100));
  EXPECT_TRUE(refused(decode(lying), "BitsPerSample values past the end"));
  const uint32_t size = static_cast<uint32_t>(lying.build().size());
  TiffBuilder straddling = imageEntries(1, 1, {8}, 2).strips({{1, 2, 3}});
  straddling.addField(kBitsPerSample, kShort, 3, size - 4);
  EXPECT_TRUE(refused(decode(straddling), "BitsPerSample values past the end"));
}

TEST(Directory, RefusesAnEntryWithoutValues) {
  TiffBuilder b = onePixel(0x40);
  b.addRaw(kImageWidth, kShort, 0, {});
  EXPECT_TRUE(refused(decode(b), "ImageWidth has no value"));
}

// Only the first image of a file is decoded.
TEST(Directory, FirstImageOnly) {
  TiffBuilder b = onePixel(0x40);
  b.nextImage().add(kImageWidth, kShort, {2}).add(kImageLength, kShort, {1}).add(kBitsPerSample, kShort, {8});
  b.add(kPhotometric, kShort, {1}).strips({{7, 9}});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->pix8, std::vector<uint8_t>{0x40});
}

}  // namespace
}  // namespace ostrel::tiff::test
