// JPEG blocks in hand-built files: JPEGTables, progressive streams, the
// colour space taken from PhotometricInterpretation, conversion to each
// raster kind, and what is refused.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "decoder_test_util.hpp"
#include "libtiff_test_util.hpp"
#include "raster/image.hpp"
#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "tiff/jpeg.hpp"

namespace ostrel::tiff::test {
namespace {

using namespace ostrel::testing;
using raster::Kind;

// A smooth picture with some colour in every channel.
JpegParams picture(uint32_t width, uint32_t height, int components, J_COLOR_SPACE in, J_COLOR_SPACE stored) {
  JpegParams params;
  params.width = width;
  params.height = height;
  params.components = components;
  params.inColor = in;
  params.jpegColor = stored;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        params.pixels.push_back(static_cast<uint8_t>(x * 11 + y * 7 + c * 80));
      }
    }
  }
  return params;
}

// A one-strip JPEG image around `streams`.
TiffBuilder jpegFile(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t photometric,
                     const JpegStreams& streams, uint16_t tablesType = kUndefined) {
  TiffBuilder b = imageEntries(width, height, std::move(bits), photometric);
  b.add(kCompression, kShort, {7});
  if (!streams.tables.empty()) {
    b.addRaw(kJpegTables, tablesType, static_cast<uint32_t>(streams.tables.size()), streams.tables);
  }
  return b.strips({streams.image});
}

// 8-bit colour samples as premultiplied RGBA with full alpha.
std::vector<uint8_t> withAlpha(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return out;
}

// A stream that holds no tables decodes only with JPEGTables, given as
// UNDEFINED or BYTE; baseline and progressive alike.
TEST(Jpeg, AbbreviatedStreamsUseJpegTables) {
  for (bool progressive : {false, true}) {
    JpegParams params = picture(24, 16, 3, JCS_RGB, JCS_YCbCr);
    params.abbreviated = true;
    params.progressive = progressive;
    const JpegStreams streams = encodeJpeg(params);
    const auto want = withAlpha(decodeJpeg(streams.tables, streams.image, JCS_YCbCr, JCS_RGB));
    for (uint16_t type : {kUndefined, kByte}) {
      auto image = decode(jpegFile(24, 16, {8, 8, 8}, 6, streams, type));
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->kind, Kind::Rgba8Premul);
      EXPECT_EQ(image->pix8, want) << progressive << type;
    }
    EXPECT_TRUE(refused(decode(jpegFile(24, 16, {8, 8, 8}, 6, {{}, streams.image})), "JPEG"));
  }
}

// The stream's colour space follows PhotometricInterpretation, whatever its
// markers suggest: YCbCr data under RGB is taken as stored, and RGB data
// (with an Adobe marker saying so) under YCbCr is converted.
TEST(Jpeg, ColourSpaceFromPhotometric) {
  const JpegStreams ycc = encodeJpeg(picture(16, 16, 3, JCS_RGB, JCS_YCbCr));
  auto asRgb = decode(jpegFile(16, 16, {8, 8, 8}, 2, ycc));
  ASSERT_TRUE(asRgb) << asRgb.error().message;
  EXPECT_EQ(asRgb->pix8, withAlpha(decodeJpeg({}, ycc.image, JCS_RGB, JCS_RGB)));

  const JpegStreams rgb = encodeJpeg(picture(16, 16, 3, JCS_RGB, JCS_RGB));
  auto asYcc = decode(jpegFile(16, 16, {8, 8, 8}, 6, rgb));
  ASSERT_TRUE(asYcc) << asYcc.error().message;
  EXPECT_EQ(asYcc->pix8, withAlpha(decodeJpeg({}, rgb.image, JCS_YCbCr, JCS_RGB)));
  EXPECT_NE(asYcc->pix8, withAlpha(decodeJpeg({}, rgb.image, JCS_RGB, JCS_RGB)));
}

// Gray streams: as decoded, never inverted for WhiteIsZero, x 257 into a
// 16-bit raster; colour streams in a gray image by luma.
TEST(Jpeg, IntoGray) {
  const JpegStreams gray = encodeJpeg(picture(16, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE));
  const auto want = decodeJpeg({}, gray.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  for (uint32_t photometric : {0u, 1u}) {
    auto image = decode(jpegFile(16, 8, {8}, photometric, gray));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pix8, want) << photometric;
  }
  auto wide = decode(jpegFile(16, 8, {16}, 1, gray));
  ASSERT_TRUE(wide) << wide.error().message;
  ASSERT_EQ(wide->kind, Kind::Gray16);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(wide->pix16[i], want[i] * 257) << i;

  const JpegStreams colour = encodeJpeg(picture(16, 8, 3, JCS_RGB, JCS_YCbCr));
  const auto rgb = decodeJpeg({}, colour.image, JCS_YCbCr, JCS_RGB);
  auto luma = decode(jpegFile(16, 8, {8}, 1, colour));
  ASSERT_TRUE(luma) << luma.error().message;
  for (size_t i = 0; i < luma->pix8.size(); ++i) {
    const double y = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
    ASSERT_NEAR(luma->pix8[i], y, 0.5 + 1e-9) << i;
  }
}

// 8-bit samples into 16-bit colour rasters: x 257.
TEST(Jpeg, IntoSixteenBitRgba) {
  const JpegStreams ycc = encodeJpeg(picture(16, 16, 3, JCS_RGB, JCS_YCbCr));
  const auto rgba = withAlpha(decodeJpeg({}, ycc.image, JCS_YCbCr, JCS_RGB));
  auto image = decode(jpegFile(16, 16, {16, 16, 16}, 6, ycc));
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->kind, Kind::Rgba16Premul);
  for (size_t i = 0; i < rgba.size(); ++i) ASSERT_EQ(image->pix16[i], rgba[i] * 257) << i;
}

// RGB with alpha and CMYK streams: four components copied as stored.
TEST(Jpeg, FourComponents) {
  const JpegStreams rgba = encodeJpeg(picture(16, 16, 4, JCS_UNKNOWN, JCS_UNKNOWN));
  TiffBuilder b = jpegFile(16, 16, {8, 8, 8, 8}, 2, rgba);
  auto straight = decode(b.add(kExtraSamples, kShort, {2}));
  ASSERT_TRUE(straight) << straight.error().message;
  EXPECT_EQ(straight->kind, Kind::Rgba8Straight);
  EXPECT_EQ(straight->pix8, decodeJpeg({}, rgba.image, JCS_UNKNOWN, JCS_UNKNOWN));

  const JpegStreams cmyk = encodeJpeg(picture(16, 16, 4, JCS_CMYK, JCS_CMYK));
  auto image = decode(jpegFile(16, 16, {8, 8, 8, 8}, 5, cmyk));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->kind, Kind::Cmyk8);
  EXPECT_EQ(image->pix8, decodeJpeg({}, cmyk.image, JCS_CMYK, JCS_CMYK));
}

// Into a palette: the nearest table entry, the first of equals winning.
TEST(Jpeg, IntoPaletteByNearestEntry) {
  JpegParams params;
  params.width = 32;
  params.height = 16;
  params.components = 3;
  params.inColor = JCS_RGB;
  params.jpegColor = JCS_YCbCr;
  params.quality = 100;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const bool red = x < 16;
      params.pixels.insert(params.pixels.end(), {255, uint8_t(red ? 0 : 255), uint8_t(red ? 0 : 255)});
    }
  }
  const JpegStreams streams = encodeJpeg(params);
  // Entries: black, white, red, red again.
  TiffBuilder b = jpegFile(32, 16, {8}, 3, streams);
  b.add(kColorMap, kShort, {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->kind, Kind::Paletted);
  EXPECT_EQ(image->paletteSize, 4);
  EXPECT_EQ(image->pix8[8 * 32 + 4], 2);   // red: entry 2, not its twin 3
  EXPECT_EQ(image->pix8[8 * 32 + 28], 1);  // white

  // A gray stream in a palette image: gray levels to the nearest entry.
  const JpegStreams gray = encodeJpeg(picture(16, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE));
  const auto levels = decodeJpeg({}, gray.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  TiffBuilder g = jpegFile(16, 8, {8}, 3, gray);
  g.add(kColorMap, kShort, {0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF});  // black, white
  auto two = decode(g);
  ASSERT_TRUE(two) << two.error().message;
  for (size_t i = 0; i < levels.size(); ++i) ASSERT_EQ(two->pix8[i], levels[i] >= 128 ? 1 : 0) << i;
}

// Into a palette from a noisy picture of some hundred thousand colours, so
// the colours remembered so far change tables partway; its lower rows repeat
// its upper ones, so colours met early are looked up again late. Caught: a
// colour lost or misplaced when the remembered ones move, and a colour's
// entry confused with another's.
TEST(Jpeg, IntoPaletteFromManyColours) {
  JpegParams params = picture(512, 768, 3, JCS_RGB, JCS_YCbCr);
  params.fullChroma = true;
  params.quality = 100;
  params.pixels.clear();
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < 512 * 512 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    params.pixels.push_back(static_cast<uint8_t>(seed >> 23));
  }
  params.pixels.insert(params.pixels.end(), params.pixels.begin(), params.pixels.begin() + 512 * 256 * 3);
  const JpegStreams streams = encodeJpeg(params);
  const auto rgb = decodeJpeg({}, streams.image, JCS_YCbCr, JCS_RGB);
  std::vector<bool> seen(size_t{1} << 24);
  size_t colours = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const uint32_t key = (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    colours += !seen[key];
    seen[key] = true;
  }
  ASSERT_GT(colours, 200000u) << "the picture must show many colours";

  // Sixteen entries scattered over the colour cube.
  std::vector<uint32_t> map(48);
  for (uint32_t e = 0; e < 16; ++e) {
    map[e] = (e * 0x1111u * 7) & 0xFFFF;
    map[16 + e] = (e * 0x1111u * 11) & 0xFFFF;
    map[32 + e] = (e * 0x1111u * 13) & 0xFFFF;
  }
  TiffBuilder b = jpegFile(512, 768, {8}, 3, streams);
  b.add(kColorMap, kShort, map);
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->kind, Kind::Paletted);
  for (size_t p = 0; p < rgb.size() / 3; ++p) {
    // Least summed squared difference at 16 bits a sample, the first of
    // equals winning.
    uint32_t want = 0;
    int64_t best = INT64_MAX;
    for (uint32_t e = 0; e < 16; ++e) {
      int64_t d = 0;
      for (uint32_t c = 0; c < 3; ++c) {
        const int64_t diff = int64_t{map[16 * c + e]} - int64_t{rgb[3 * p + c]} * 257;
        d += diff * diff;
      }
      if (d < best) {
        best = d;
        want = e;
      }
    }
    ASSERT_EQ(image->pix8[p], want) << "pixel " << p;
  }
}

struct RefusalCase {
  const char* name;
  TiffBuilder file;
  const char* why;
};

TEST(Jpeg, Refusals) {
  const JpegStreams ycc = encodeJpeg(picture(16, 16, 3, JCS_RGB, JCS_YCbCr));
  const JpegStreams gray = encodeJpeg(picture(16, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE));
  const JpegStreams cmyk = encodeJpeg(picture(16, 16, 4, JCS_CMYK, JCS_CMYK));
  JpegStreams truncated = ycc;
  truncated.image.resize(truncated.image.size() * 2 / 3);
  JpegStreams twelveBit = ycc;
  for (size_t i = 0; i + 4 < twelveBit.image.size(); ++i) {
    if (twelveBit.image[i] == 0xFF && twelveBit.image[i + 1] == 0xC0) {
      twelveBit.image[i + 4] = 12;  // SOF0 sample precision
      break;
    }
  }
  JpegStreams garbage = ycc;
  garbage.image.assign(100, 0x55);

  TiffBuilder shortTile = imageEntries(16, 16, {8, 8, 8}, 6);
  shortTile.add(kCompression, kShort, {7}).add(kTileWidth, kShort, {16}).add(kTileLength, kShort, {32});
  shortTile.tiles({ycc.image});

  RefusalCase cases[] = {
      {"gray stream in an RGB image", jpegFile(16, 16, {8, 8, 8}, 2, gray), "components do not fit"},
      {"colour stream in a CMYK image", jpegFile(16, 16, {8, 8, 8, 8}, 5, ycc), "components do not fit"},
      {"CMYK stream in a gray image", jpegFile(16, 16, {8}, 1, cmyk), "components do not fit"},
      {"gray stream in a YCbCr image", jpegFile(16, 16, {8, 8, 8}, 6, gray), "components do not fit"},
      {"stream shorter than its strip", jpegFile(16, 20, {8, 8, 8}, 6, ycc), "size does not match"},
      {"stream narrower than its strip", jpegFile(17, 16, {8, 8, 8}, 6, ycc), "size does not match"},
      {"stream wider than its strip", jpegFile(15, 16, {8, 8, 8}, 6, ycc), "size does not match"},
      {"stream shorter than its tile", shortTile, "size does not match"},
      {"truncated stream", jpegFile(16, 16, {8, 8, 8}, 6, truncated), "JPEG"},
      {"12-bit stream", jpegFile(16, 16, {8, 8, 8}, 6, twelveBit), "JPEG"},
      {"not JPEG at all", jpegFile(16, 16, {8, 8, 8}, 6, garbage), "JPEG"},
      {"empty block", jpegFile(16, 16, {8, 8, 8}, 6, JpegStreams{}), "JPEG"},
  };
  for (const RefusalCase& c : cases) EXPECT_TRUE(refused(decode(c.file), c.why)) << c.name;
}

// The last strip may be coded at the full RowsPerStrip height; the rows
// below the image are not decoded. Predictor 2 never applies to JPEG.
TEST(Jpeg, LastStripAtFullHeightAndNoPredictor) {
  const JpegStreams ycc = encodeJpeg(picture(16, 16, 3, JCS_RGB, JCS_YCbCr));
  const auto full = withAlpha(decodeJpeg({}, ycc.image, JCS_YCbCr, JCS_RGB));
  TiffBuilder b = jpegFile(16, 24, {8, 8, 8}, 6, ycc);
  b.add(kRowsPerStrip, kShort, {16}).add(kPredictor, kShort, {2}).strips({ycc.image, ycc.image});
  auto image = decode(b);
  ASSERT_TRUE(image) << image.error().message;
  std::vector<uint8_t> want = full;
  want.insert(want.end(), full.begin(), full.begin() + 8 * 16 * 4);
  EXPECT_EQ(image->pix8, want);
}

// A stream of many scans, each walking the whole image, is refused.
TEST(Jpeg, RefusesTooManyScans) {
  JpegParams params = picture(16, 16, 3, JCS_RGB, JCS_YCbCr);
  // DC for all components, then every AC coefficient of each component in
  // its own scan: 1 + 3 * 63 scans.
  params.scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
  for (int comp = 0; comp < 3; ++comp) {
    for (int k = 1; k < 64; ++k) params.scans.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 0, 0});
  }
  ASSERT_GT(params.scans.size(), static_cast<size_t>(kMaxJpegScans));
  EXPECT_TRUE(refused(decode(jpegFile(16, 16, {8, 8, 8}, 6, encodeJpeg(params))), "scans"));

  // A script of exactly the most scans allowed decodes.
  params.scans.resize(kMaxJpegScans);
  const JpegStreams allowed = encodeJpeg(params);
  auto image = decode(jpegFile(16, 16, {8, 8, 8}, 6, allowed));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, withAlpha(decodeJpeg({}, allowed.image, JCS_YCbCr, JCS_RGB)));
}

// Each stream's setup counts toward the image's work bound, so a file of
// more tiny streams than the bound admits is refused before any is read;
// at the bound they get as far as being decoded (here: one byte each).
TEST(Jpeg, StreamCountWithinWorkBound) {
  for (const uint64_t extra : {0, 1}) {
    const auto strips = static_cast<uint32_t>(kMaxJpegWork / kJpegStreamWork + extra);
    TiffBuilder b = imageEntries(8, strips * 8, {8}, 1);
    b.add(kCompression, kShort, {7}).add(kRowsPerStrip, kLong, {8});
    b.strips(std::vector<std::vector<uint8_t>>(strips, {0x00}));
    const auto image = decode(b);
    if (extra == 0) {
      EXPECT_TRUE(refused(image, "Premature end"));
    } else {
      EXPECT_TRUE(refused(image, "too much work"));
    }
  }
}

// A tables-only stream made `size` bytes long by a comment segment right
// after its SOI, which libjpeg skips.
std::vector<uint8_t> paddedTables(const std::vector<uint8_t>& tables, size_t size) {
  const size_t segment = size - tables.size();  // FF FE, then a length that counts itself
  std::vector<uint8_t> out(size, ' ');
  out[0] = 0xff;
  out[1] = 0xd8;
  out[2] = 0xff;
  out[3] = 0xfe;
  out[4] = static_cast<uint8_t>((segment - 2) >> 8);
  out[5] = static_cast<uint8_t>(segment - 2);
  std::copy(tables.begin() + 2, tables.end(), out.begin() + 2 + static_cast<ptrdiff_t>(segment));
  return out;
}

// JPEGTables may be as large as a marker segment and no larger: at the
// bound it decodes as the bare tables do, one byte over is refused before
// any block is read.
TEST(Jpeg, TablesWithinBound) {
  static_assert(kMaxJpegTablesBytes == 65536);
  JpegParams params = picture(16, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
  params.abbreviated = true;
  const JpegStreams streams = encodeJpeg(params);
  const auto want = decodeJpeg(streams.tables, streams.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  const struct {
    size_t size;
    bool accepted;
  } cases[] = {{kMaxJpegTablesBytes, true}, {kMaxJpegTablesBytes + 1, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> tables = paddedTables(streams.tables, c.size);
    ASSERT_EQ(tables.size(), c.size);
    auto image = decode(jpegFile(16, 16, {8}, 1, {tables, streams.image}));
    if (c.accepted) {
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_EQ(image->pix8, want);
    } else {
      EXPECT_TRUE(refused(image, "tables too large"));
    }
  }
}

// JPEGTables is read once, yet every block starts from its tables: a block
// whose own tables replace them in the decompressor's slots leaves the next
// block, which has none of its own, with JPEGTables' tables, not its own.
TEST(Jpeg, EveryBlockStartsFromJpegTables) {
  JpegParams own = picture(16, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
  own.quality = 10;
  const JpegStreams complete = encodeJpeg(own);
  JpegParams shared = picture(16, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
  shared.abbreviated = true;
  const JpegStreams abbreviated = encodeJpeg(shared);

  std::vector<uint8_t> want = decodeJpeg({}, complete.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  const auto second = decodeJpeg(abbreviated.tables, abbreviated.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  want.insert(want.end(), second.begin(), second.end());
  ASSERT_NE(std::vector(want.begin(), want.begin() + 256), second) << "the two strips must differ";

  TiffBuilder b = imageEntries(16, 32, {8}, 1);
  b.add(kCompression, kShort, {7}).add(kRowsPerStrip, kLong, {16});
  b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(abbreviated.tables.size()), abbreviated.tables);
  b.strips({complete.image, abbreviated.image});
  auto image = Decode(b.build(), {}, 1);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, want);
}

// Every byte handed to libjpeg counts toward the work bound, JPEGTables once
// for the decoder: as many small abbreviated strips as the bound then
// admits decode, one more is refused for its work.
TEST(Jpeg, BytesCountTowardWorkBound) {
  JpegParams params = picture(8, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE);
  params.abbreviated = true;
  const JpegStreams streams = encodeJpeg(params);
  const auto units = [](size_t bytes) { return (bytes + kJpegWorkBytes - 1) / kJpegWorkBytes; };
  // A stream's setup, its bytes and its one scan of one 8x8 block.
  const uint64_t perStrip = kJpegStreamWork + units(streams.image.size()) + 1;
  const uint64_t tablesWork = kJpegStreamWork + units(streams.tables.size());
  const uint64_t most = (kMaxJpegWork - tablesWork) / perStrip;
  ASSERT_LE((most + 1) * kJpegStreamWork, kMaxJpegWork) << "the setup alone must stay within the bound";
  const std::vector<uint8_t> pixels = decodeJpeg(streams.tables, streams.image, JCS_GRAYSCALE, JCS_GRAYSCALE);
  for (const uint64_t strips : {most, most + 1}) {
    TiffBuilder b = imageEntries(8, static_cast<uint32_t>(strips * 8), {8}, 1);
    b.add(kCompression, kShort, {7}).add(kRowsPerStrip, kLong, {8});
    b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(streams.tables.size()), streams.tables);
    b.strips(std::vector<std::vector<uint8_t>>(strips, streams.image));
    auto image = Decode(b.build(), {}, 1);
    if (strips == most) {
      ASSERT_TRUE(image) << image.error().message;
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image->pix8.end() - 64));
    } else {
      EXPECT_TRUE(refused(image, "too much work"));
    }
  }
}

// A flat gray progressive stream: DC, then one AC coefficient a scan.
JpegStreams grayScans(uint32_t width, uint32_t height, int scans) {
  JpegParams params;
  params.width = width;
  params.height = height;
  params.components = 1;
  params.inColor = JCS_GRAYSCALE;
  params.jpegColor = JCS_GRAYSCALE;
  params.pixels.assign(size_t{width} * height, 100);
  params.scans = coefficientScans(scans);
  return encodeJpeg(params);
}

// Every scan counts the blocks it covers: 4096 x 4096 gray is 2^18 blocks,
// so 32 scans of it are just over the bound and 31 within it.
TEST(Jpeg, ScanWorkWithinBound) {
  static_assert(kMaxJpegWork == uint64_t{1} << 23);
  const JpegStreams over = grayScans(4096, 4096, 32);
  EXPECT_TRUE(refused(decode(jpegFile(4096, 4096, {8}, 1, over)), "too much work"));

  const JpegStreams within = grayScans(4096, 4096, 31);
  auto image = decode(jpegFile(4096, 4096, {8}, 1, within));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, decodeJpeg({}, within.image, JCS_GRAYSCALE, JCS_GRAYSCALE));
}

// A multi-scan stream keeps all its coefficients: 4096 x 4096 colour needs
// 96 MiB of them unsubsampled, past the bound, and 48 MiB at 4:2:0.
TEST(Jpeg, ProgressiveBufferWithinBound) {
  static_assert(kMaxJpegStreamBytes == long{64} << 20);
  JpegParams params;
  params.width = 4096;
  params.height = 4096;
  params.pixels.assign(size_t{4096} * 4096 * 3, 60);
  params.progressive = true;
  const JpegStreams subsampled = encodeJpeg(params);
  auto image = decode(jpegFile(4096, 4096, {8, 8, 8}, 6, subsampled));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->pix8, withAlpha(decodeJpeg({}, subsampled.image, JCS_YCbCr, JCS_RGB)));

  params.fullChroma = true;
  EXPECT_TRUE(refused(decode(jpegFile(4096, 4096, {8, 8, 8}, 6, encodeJpeg(params))), "Backing store"));
}

}  // namespace
}  // namespace ostrel::tiff::test
