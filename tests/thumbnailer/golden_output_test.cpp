// Golden output: the exact PNG bytes Extract writes for previews of every
// raster kind, codec and block layout the decoder reads, at boxes that shrink,
// enlarge, keep and squeeze the preview. The digests (CRC-32 and length of the
// PNG) are the bytes the whole-raster pipeline wrote (decode the preview into
// one raster, resample, compose the canvas, encode), so any change of output
// fails here. Every lossless encoding of a picture must give the same bytes,
// whatever the block layout, byte order or container, and so must every
// number of workers.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/document.hpp"
#include "support/golden_jpeg.hpp"
#include "support/memory_io.hpp"
#include "support/picture_tiff.hpp"
#include "support/zip_builder.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

namespace t = ostrel::testing;
using t::Encoding;
using t::Picture;
using enum t::TiffCompression;
using enum t::TiffPhotometric;

// A canvas size to ask of Extract, and the digest its PNG must have. The digest carries no
// encoding or worker count because it must hold for each of them.
struct Box {
  int64_t width, height;
  uint32_t crc;
  size_t size;
};

// One picture, the encodings that must all lead to the same thumbnails, and the boxes to draw it
// in. Adding a lossless encoding to a case needs no new digest, while a new box or a changed
// picture does.
struct GoldenCase {
  const char* name;
  Picture picture;
  std::vector<Encoding> encodings;
  std::vector<Box> boxes;
  // The default draws as red 0xF0, green 0xA0, blue 0x50. The fourth byte still counts when the
  // colour is black: 0, 0, 0, 0 draws white, but 0, 0, 0, 0xFF draws black.
  std::array<uint8_t, 4> background = {0x50, 0xA0, 0xF0, 0x00};  // blue, green, red, fourth
};

// Wraps the encoded picture in one of the two containers Extract reads. Only the picture and the
// background of the case are used, so callers that need just a document can leave the name,
// encodings and boxes empty.
std::vector<uint8_t> buildDocument(const GoldenCase& c, const Encoding& e) {
  // JPEG blocks are the committed streams: after they are made afresh
  // (OSTREL_REGENERATE_GOLDEN_JPEG=1), the digests of the JPEG cases say
  // whether the new streams decode to the same thumbnails.
  const std::vector<uint8_t> tiff = t::buildTiff(c.picture, e, t::committedJpegBlock);
  if (!e.zip) return t::makeDocument(tiff, c.background);
  t::ZipBuilder zip;
  // The Preview member gets the same TIFF and background as the plain document, which is why a zip
  // encoding can share the digests of the others.
  zip.add("SysInfo", {'s', 'y', 's'}).add("Preview", t::previewMember(tiff, c.background));
  return zip.build();
}

// The result of one extraction. The bytes are kept on failure too, so that a test can check that a
// failed run wrote none.
struct Outcome {
  std::string error;  // empty on success
  std::vector<uint8_t> png;
};

// Runs one extraction with its own input, sink and record, so that no run can lean on what an
// earlier one left behind. Failures come back as text instead of stopping the test here, because
// one caller expects them.
Outcome extract(const std::vector<uint8_t>& document, int64_t width, int64_t height, unsigned workers) {
  t::MemoryInput input(document);
  t::MemorySink sink;
  Thumbnailer record;
  // Every stage on every worker, however small the preview: the threaded
  // paths run, and must give the bytes of one thread.
  auto result =
      Extract(record, input, sink, width, height, ExtractOptions{.workers = workers, .minThreadWork = 0});
  return {result ? "" : result.error().message, std::move(sink.data)};
}

// Formats a digest the way the boxes in goldenCases are written, for example {37, 23, 0x05b826bf,
// 956}, so that a line from a failed run can be pasted into the table.
std::string digestLine(const Box& box, uint32_t crc, size_t size) {
  std::ostringstream line;
  // The width and the zero fill keep the leading zeros of the CRC. Without the switch back to
  // decimal the length would print in hex, 956 as 3bc.
  line << "{" << box.width << ", " << box.height << ", 0x" << std::hex << std::setw(8) << std::setfill('0') << crc
       << std::dec << ", " << size << "},";
  return line.str();
}

// The names of these encodings appear in failure traces only, so they need not be unique or fit
// for a test name. Fields that are not set keep the defaults of Encoding.
const Encoding kNoneOneStrip{.name = "none_one_strip"};
const Encoding kNoneStrips{.name = "none_strips_of_8", .rowsPerStrip = 8};
// Used with 16-bit pictures, where the byte order reaches the samples themselves and not just the
// TIFF's directory.
const Encoding kNoneBigEndian{.name = "none_big_endian", .bigEndian = true};
// Horizontal differences without a codec, so that undoing the predictor is also checked on blocks
// that need no decompression.
const Encoding kNonePredictor{.name = "none_predictor_strips_of_8", .predictor = true, .rowsPerStrip = 8};
const Encoding kPackBitsStrips{.name = "packbits_strips_of_8", .compression = kPackBits, .rowsPerStrip = 8};
const Encoding kLzwStrips{.name = "lzw_strips_of_8", .compression = kLzw, .rowsPerStrip = 8};
// Strips shorter than the resampler's blocks of rows, gathered before the
// first pass takes them.
const Encoding kLzwRowStrips{.name = "lzw_strips_of_1", .compression = kLzw, .rowsPerStrip = 1};
// Three rows do not divide the picture evenly: the 500 rows of Rgb8Large make 166 full strips and
// a last one of two rows.
const Encoding kPackBitsStrips3{.name = "packbits_strips_of_3", .compression = kPackBits, .rowsPerStrip = 3};
const Encoding kLzwPredictorStrips{
    .name = "lzw_predictor_strips_of_8", .compression = kLzw, .predictor = true, .rowsPerStrip = 8};
// With 16-bit samples the predictor adds whole samples, so the bytes must be put in order before
// the sum: 0x00FF plus 1 is 0x0100, a carry that crosses from one byte to the other.
const Encoding kLzwPredictorBigEndian{
    .name = "lzw_predictor_big_endian", .compression = kLzw, .predictor = true, .rowsPerStrip = 8,
    .bigEndian = true};
const Encoding kLzwPredictorTiles{
    .name = "lzw_predictor_tiles_16", .compression = kLzw, .predictor = true, .tileWidth = 16, .tileLength = 16};
const Encoding kDeflateOneStrip{.name = "deflate_one_strip", .compression = kDeflate};
const Encoding kDeflateStrips{.name = "deflate_strips_of_8", .compression = kDeflate, .rowsPerStrip = 8};
// TIFF has two codes for Deflate, and 32946 is the older one. Both hold the same kind of data, so
// tiles under this code must give the bytes of the strips under the other.
const Encoding kOldDeflateTiles{
    .name = "deflate_32946_tiles_16", .compression = kOldDeflate, .tileWidth = 16, .tileLength = 16};
const Encoding kDeflateTilesBigEndian{.name = "deflate_tiles_16_big_endian", .compression = kDeflate,
                                      .tileWidth = 16, .tileLength = 16, .bigEndian = true};
// Tiles that are wider than they are high, so that a mix-up of width and length shows.
const Encoding kPackBitsTiles{
    .name = "packbits_tiles_32x16", .compression = kPackBits, .tileWidth = 32, .tileLength = 16};
// In the planar layout each sample has a set of strips to itself, so a row of an RGB picture is
// put together from three blocks.
const Encoding kPlanarNone{.name = "planar_none_strips_of_8", .rowsPerStrip = 8, .planar = true};
// The predictor's step changes with the layout: within a plane the neighbour is one sample back,
// while in interleaved RGB it is three samples back.
const Encoding kPlanarLzwPredictor{.name = "planar_lzw_predictor_strips_of_8", .compression = kLzw,
                                   .predictor = true, .rowsPerStrip = 8, .planar = true};
const Encoding kPlanarDeflateTiles{.name = "planar_deflate_tiles_16", .compression = kDeflate, .tileWidth = 16,
                                   .tileLength = 16, .planar = true};
const Encoding kPlanarPackBits{
    .name = "planar_packbits_strips_of_8", .compression = kPackBits, .rowsPerStrip = 8, .planar = true};
const Encoding kInZipPackage{.name = "none_in_zip_package", .zip = true};

// Neither side fits the blocks. A row of 75 pixels takes 10 bytes, with only 3 bits of the last in
// use; 41 rows make five strips of 8 and one of a single row; and tiles of 32 x 16 form a 3 x 3
// grid whose right column holds 11 pixels of picture and whose bottom row holds 9.
const Picture kBilevel{.width = 75, .height = 41, .depth = 1, .photometric = kWhiteIsZero};
// All fields keep the defaults of Picture, and the pictures below take their size from there too.
// Changing those defaults changes what these cases draw, and so their digests.
const Picture kGray8{};
const Picture kGray16{.depth = 16};
const Picture kRgb8{.samples = 3, .photometric = kRgb};
const Picture kRgb16{.depth = 16, .samples = 3, .photometric = kRgb};
const Picture kCmyk8{.samples = 4, .photometric = kCmyk};

// The table of expected output. In most cases the boxes run from smaller than the picture to
// larger, with two extreme shapes, 300 x 7 and 5 x 40, that leave very little room in one
// direction. Equal digests in two cases need not be a copying slip: Rgba16Straight and
// Rgba16Premultiplied agree at those two shapes and differ at the other four boxes.
std::vector<GoldenCase> goldenCases() {
  return {
      {"Bilevel",
       kBilevel,
       {kNoneOneStrip,
        kNoneStrips,
        kPackBitsStrips,
        {.name = "lzw_tiles_32x16", .compression = kLzw, .tileWidth = 32, .tileLength = 16},
        kDeflateStrips,
        {.name = "g3_strips_of_10", .compression = kG3, .rowsPerStrip = 10},
        {.name = "g3_lsb_first_strips_of_10", .compression = kG3, .rowsPerStrip = 10, .lsbFirst = true},
        {.name = "g4_one_strip", .compression = kG4},
        {.name = "g4_strips_of_10", .compression = kG4, .rowsPerStrip = 10},
        {.name = "g4_tiles_32x16", .compression = kG4, .tileWidth = 32, .tileLength = 16}},
       {{37, 23, 0xad3e0960, 974},
        {64, 64, 0xa4cfaa2a, 2157},
        {160, 90, 0xdd0ec9dc, 7161},
        {75, 61, 0x0ed7df9f, 396},
        {300, 7, 0xf659c11d, 319},
        {5, 40, 0x20b8c96c, 131}},
       {0, 0, 0, 0}},  // a background of all zeros draws white
      {"Gray1BlackIsZero",
       {.width = 75, .height = 41, .depth = 1},
       {kNoneOneStrip, kPackBitsStrips},
       {{37, 23, 0x05b826bf, 956},
        {64, 64, 0xece14027, 2113},
        {160, 90, 0x79f6d74a, 7124},
        {75, 61, 0x9d2c246e, 398},
        {300, 7, 0xea1610cb, 352},
        {5, 40, 0x175397a7, 129}}},
      {"Gray8",
       kGray8,
       {kNoneOneStrip, kNoneStrips, kNonePredictor, kPackBitsStrips, kLzwStrips, kLzwRowStrips, kPackBitsStrips3,
        kLzwPredictorStrips, kDeflateOneStrip, kOldDeflateTiles, kLzwPredictorTiles, kInZipPackage},
       {{37, 23, 0xc001ee74, 966},
        {64, 64, 0x11462516, 3391},
        {160, 90, 0xd93440ea, 8442},
        {61, 65, 0x1e785642, 3000},
        {300, 7, 0x45197f11, 313},
        {5, 40, 0x60b53ef0, 150}}},
      {"Gray8WhiteIsZero",
       {.photometric = kWhiteIsZero},
       {kNoneOneStrip, kLzwStrips},
       {{37, 23, 0xd2ac41a9, 961},
        {64, 64, 0x2dad48df, 3418},
        {160, 90, 0x2ccddd92, 8440},
        {61, 65, 0x7d980a67, 2998},
        {300, 7, 0xfdc03a2f, 307},
        {5, 40, 0x45b836b1, 151}}},
      {"Gray16",
       kGray16,
       {kNoneOneStrip, kNoneBigEndian, kLzwPredictorStrips, kLzwPredictorBigEndian, kDeflateTilesBigEndian},
       {{37, 23, 0xa65fcca9, 953},
        {64, 64, 0x72c2a900, 3403},
        {160, 90, 0x39ed1d5e, 8390},
        {61, 65, 0x50831255, 2972},
        {300, 7, 0xe4975d6e, 300},
        {5, 40, 0xce483657, 150}}},
      {"Palette1",
       {.width = 75, .height = 41, .depth = 1, .photometric = kPalette, .paletteEntries = 2},
       {kNoneOneStrip, kPackBitsStrips},
       {{37, 23, 0xfa814d6d, 611},
        {64, 64, 0x0f091cdc, 1416},
        {160, 90, 0xcd64c6b0, 4482},
        {75, 61, 0x408cd758, 415},
        {300, 7, 0x7505111b, 253},
        {5, 40, 0x4cc5c28f, 126}}},
      // 200 entries: higher indexes draw as opaque black.
      {"Palette8",
       {.photometric = kPalette, .paletteEntries = 200},
       {kNoneOneStrip, kLzwStrips, kOldDeflateTiles},
       {{37, 23, 0x6347299e, 2078},
        {64, 64, 0x530a4ea2, 6917},
        {160, 90, 0xaf9da1a4, 12089},
        {61, 65, 0x6e00e283, 1428},
        {300, 7, 0x710871c5, 378},
        {5, 40, 0xefa4df88, 151}}},
      // 16-bit indexes, some past 255.
      {"Palette16",
       {.depth = 16, .photometric = kPalette, .paletteEntries = 256 - 16},
       {kNoneOneStrip, kLzwPredictorBigEndian},
       {{37, 23, 0xb21420e5, 2046},
        {64, 64, 0xb031b3da, 6914},
        {160, 90, 0xbcc82cac, 12397},
        {61, 65, 0xd5020302, 1420},
        {300, 7, 0x5b72625f, 374},
        {5, 40, 0xe29ea2fa, 150}}},
      {"Rgb8",
       kRgb8,
       {kNoneOneStrip, kNoneStrips, kPackBitsStrips, kLzwStrips, kLzwPredictorStrips, kDeflateStrips,
        kOldDeflateTiles, kLzwPredictorTiles, kPlanarNone, kPlanarLzwPredictor, kPlanarDeflateTiles,
        kInZipPackage},
       {{37, 23, 0xc104d8ca, 1514},
        {64, 64, 0x0cc58107, 5922},
        {160, 90, 0xb5304645, 16234},
        {61, 65, 0x260c3ff4, 5013},
        {300, 7, 0x9fbbced3, 336},
        {5, 40, 0x3d491285, 149}}},
      {"Rgb16",
       kRgb16,
       {kNoneOneStrip, kNoneBigEndian, kLzwPredictorStrips, kLzwRowStrips, kDeflateTilesBigEndian,
        {.name = "planar_lzw_predictor_big_endian", .compression = kLzw, .predictor = true, .rowsPerStrip = 8,
         .planar = true, .bigEndian = true}},
       {{37, 23, 0xcff55e98, 1505},
        {64, 64, 0x20da39fa, 5916},
        {160, 90, 0xf2f4952e, 16335},
        {61, 65, 0x457b05d9, 5001},
        {300, 7, 0x1e5fb4aa, 333},
        {5, 40, 0x1921e4ec, 149}}},
      {"Rgba8Straight",
       {.samples = 4, .photometric = kRgb, .extraSamples = 2},
       {kNoneOneStrip, kLzwPredictorStrips, kPlanarDeflateTiles, kPackBitsTiles},
       {{37, 23, 0x6f71d831, 1260},
        {64, 64, 0xe374046b, 4669},
        {160, 90, 0xd2cda92c, 12698},
        {61, 65, 0x954e36c4, 4238},
        {300, 7, 0x05ebe757, 300},
        {5, 40, 0x3d4b5fd7, 163}}},
      {"Rgba8Premultiplied",
       {.samples = 4, .photometric = kRgb, .extraSamples = 1},
       {kNoneOneStrip, kOldDeflateTiles, kPlanarLzwPredictor},
       {{37, 23, 0x4e7fe119, 1256},
        {64, 64, 0xa92707b7, 4669},
        {160, 90, 0xd5fcea19, 12669},
        {61, 65, 0x8d0561b9, 4229},
        {300, 7, 0x337b033e, 299},
        {5, 40, 0x853b2d95, 163}}},
      {"Rgba16Straight",
       {.depth = 16, .samples = 4, .photometric = kRgb, .extraSamples = 2},
       {kNoneOneStrip, kLzwPredictorBigEndian},
       {{37, 23, 0x769cc721, 1250},
        {64, 64, 0xc4f81594, 4639},
        {160, 90, 0x3c458b15, 12778},
        {61, 65, 0x02671a3f, 4231},
        {300, 7, 0xd65aa068, 301},
        {5, 40, 0x34abebb4, 161}}},
      {"Rgba16Premultiplied",
       {.depth = 16, .samples = 4, .photometric = kRgb, .extraSamples = 1},
       {kNoneBigEndian, kOldDeflateTiles},
       {{37, 23, 0x03ef6a09, 1250},
        {64, 64, 0xff9aab55, 4641},
        {160, 90, 0x874cb344, 12655},
        {61, 65, 0x655e7eb7, 4231},
        {300, 7, 0xd65aa068, 301},
        {5, 40, 0x34abebb4, 161}}},
      {"Cmyk8",
       kCmyk8,
       {kNoneOneStrip, kLzwPredictorStrips, kPlanarPackBits},
       {{37, 23, 0xf8cf7dda, 1389},
        {64, 64, 0xf883b751, 5258},
        {160, 90, 0x814fa52c, 13868},
        {61, 65, 0x09f3e26f, 4562},
        {300, 7, 0xdb22b5c6, 326},
        {5, 40, 0xa754d669, 153}}},
      // JPEG is lossy, so each layout has digests of its own. The streams
      // are the committed files of tests/data/golden.
      {"JpegYcbcrStripsWithTables",
       {.samples = 3, .photometric = kYcbcr},
       {{.name = "jpeg_strips_of_16", .compression = kJpeg, .rowsPerStrip = 16, .jpegTables = true}},
       {{37, 23, 0xf81af626, 1464},
        {64, 64, 0x61f341f5, 5221},
        {160, 90, 0x7e795c23, 13964},
        {61, 65, 0x80b5cb38, 4633},
        {300, 7, 0x01e17a40, 329},
        {5, 40, 0x6c223a0d, 149}}},
      {"JpegYcbcrTilesWithTables",
       {.samples = 3, .photometric = kYcbcr},
       {{.name = "jpeg_tiles_32", .compression = kJpeg, .tileWidth = 32, .tileLength = 32, .jpegTables = true}},
       {{37, 23, 0xdd2202fa, 1474},
        {64, 64, 0x51243c19, 5202},
        {160, 90, 0x88787da3, 14080},
        {61, 65, 0x2f603e62, 4624},
        {300, 7, 0x87814828, 328},
        {5, 40, 0x931d66a3, 149}}},
      {"JpegYcbcrOneStrip",
       {.samples = 3, .photometric = kYcbcr},
       {{.name = "jpeg_one_strip", .compression = kJpeg}},
       {{37, 23, 0x0a3d71a6, 1469},
        {64, 64, 0xb5a63da6, 5214},
        {160, 90, 0x0a2a294d, 13997},
        {61, 65, 0x4016bd1a, 4630},
        {300, 7, 0x7c3d0393, 329},
        {5, 40, 0x6c223a0d, 149}}},
      {"JpegGray",
       kGray8,
       {{.name = "jpeg_strips_of_16", .compression = kJpeg, .rowsPerStrip = 16, .jpegTables = true}},
       {{37, 23, 0x3c7c2bb5, 965},
        {64, 64, 0x2556f804, 3032},
        {160, 90, 0x71fd61f6, 8192},
        {61, 65, 0x54f5cdfc, 3066},
        {300, 7, 0x1d34563d, 310},
        {5, 40, 0xfb8a9141, 150}}},
      {"JpegRgbTiles",
       kRgb8,
       {{.name = "jpeg_tiles_16", .compression = kJpeg, .tileWidth = 16, .tileLength = 16}},
       {{37, 23, 0x4a02a428, 1529},
        {64, 64, 0xe5736889, 5812},
        {160, 90, 0xf5d7ba11, 15902},
        {61, 65, 0x749c0c38, 5022},
        {300, 7, 0xe7da3484, 330},
        {5, 40, 0x72ee7fbf, 149}}},
      {"JpegCmyk",
       kCmyk8,
       {{.name = "jpeg_strips_of_16", .compression = kJpeg, .rowsPerStrip = 16}},
       {{37, 23, 0xa2d44676, 1386},
        {64, 64, 0xcb590db4, 5084},
        {160, 90, 0x22b1af8a, 13572},
        {61, 65, 0x2e9b2fe9, 4493},
        {300, 7, 0x29985a22, 326},
        {5, 40, 0x5484d3fc, 153}}},
      // JPEG blocks placed into rasters of other kinds: 16-bit colour, gray
      // by luma, and the nearest entry of a colour table.
      {"JpegYcbcrAs16Bit",
       {.depth = 16, .samples = 3, .photometric = kYcbcr},
       {{.name = "jpeg_strips_of_16", .compression = kJpeg, .rowsPerStrip = 16, .jpegTables = true}},
       {{37, 23, 0xb4aba553, 1478},
        {64, 64, 0xf56f7aa7, 5210},
        {160, 90, 0x59e7acf8, 13798},
        {61, 65, 0x80b5cb38, 4633},
        {300, 7, 0x14ec3a63, 328},
        {5, 40, 0x6916fd43, 149}}},
      {"JpegYcbcrAsGray",
       {.samples = 3, .photometric = kBlackIsZero},
       {{.name = "jpeg_strips_of_16", .compression = kJpeg, .rowsPerStrip = 16}},
       {{37, 23, 0xbeed9b09, 963},
        {64, 64, 0x83503d79, 3098},
        {160, 90, 0x4d2ce699, 7355},
        {61, 65, 0x72b88a64, 2732},
        {300, 7, 0x59dfd0c9, 298},
        {5, 40, 0x6341f132, 149}}},
      {"JpegGrayAsPalette",
       {.photometric = kPalette, .paletteEntries = 256},
       {{.name = "jpeg_one_strip", .compression = kJpeg}},
       {{37, 23, 0x2b9b110b, 1910},
        {64, 64, 0xd18097a5, 6477},
        {160, 90, 0x45335b30, 14621},
        {61, 65, 0x6418e82d, 1081},
        {300, 7, 0x08bd30ab, 371},
        {5, 40, 0x152a2e7f, 151}}},
      // Large enough for the resampler and the PNG writer to split their
      // work over the workers.
      {"Rgb8Large",
       {.width = 700, .height = 500, .samples = 3, .photometric = kRgb},
       {{.name = "lzw_strips_of_16", .compression = kLzw, .rowsPerStrip = 16}, kLzwRowStrips, kPackBitsStrips3},
       {{256, 256, 0x9786b998, 56778},
        {1000, 1000, 0x5cdce0e0, 975478},
        {700, 520, 0xbc052d27, 542433},
        {333, 100, 0xe38e6bd3, 16156}}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it, a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it ties the suite to GoldenCase as its parameter, so each case runs and fails as
// a test of its own.
class GoldenOutput : public ::testing::TestWithParam<GoldenCase> {};

// Tries each encoding at each box with one, two and three workers, and holds every result against
// the one digest of the box. Bilevel, with ten encodings and six boxes, makes 180 extractions.
TEST_P(GoldenOutput, SameBytesForEveryEncodingAndWorkerCount) {
  const GoldenCase& c = GetParam();
  // On a mismatch, the digests this build writes, in the table's form.
  std::vector<std::string> actual(c.boxes.size());
  for (const Encoding& e : c.encodings) {
    SCOPED_TRACE(e.name);
    // Built once per encoding, since the box and the number of workers do not affect the document.
    const std::vector<uint8_t> document = buildDocument(c, e);
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      const Box& box = c.boxes[i];
      for (unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << box.width << "x" << box.height << ", " << workers << " workers");
        const Outcome out = extract(document, box.width, box.height, workers);
        // A failed extraction has no digest worth comparing, so this ends the test for the whole
        // case, and the table at the end is not printed.
        ASSERT_EQ(out.error, "");
        const uint32_t crc = t::crc32Of(out.png);
        const std::string line = digestLine(box, crc, out.png.size());
        // Only the first run to reach a box fills its entry: the first encoding with one worker.
        // Results of later runs that differ show up in the message of the check below.
        if (actual[i].empty()) actual[i] = line;
        // A mismatch does not stop the loops, so the remaining boxes are still measured and the
        // table below comes out complete.
        EXPECT_TRUE(crc == box.crc && out.png.size() == box.size) << "wrote " << line;
      }
    }
  }
  // Prints one line per box, ready to replace the boxes of the case if the change of output is
  // intended. If the first encoding was right and a later one strayed, this table just repeats the
  // expected digests, and the traces above name the encoding at fault.
  if (HasFailure()) {
    std::string table;
    for (const auto& line : actual) table += "\n  " + line;
    ADD_FAILURE() << "digests of the first encoding:" << table;
  }
}

// The case name becomes the last part of the test name. GoogleTest requires it to be unique within
// the suite and made of letters, digits and underscores, so a new case cannot have spaces or
// hyphens in its name.
INSTANTIATE_TEST_SUITE_P(Previews, GoldenOutput, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Previews that fail to decode, and boxes past the canvas limit: the user's
// sentence, and nothing written.
TEST(GoldenOutputFailures, ErrorTextAndNothingWritten) {
  // Drops the given number of bytes from the end of a plain document and repairs the record's
  // length, so that the damage lies in the picture data and not in the record around it. The
  // document must hold the ASCII marker and end with the TIFF.
  auto cut = [](std::vector<uint8_t> document, size_t bytes) {
    document.erase(document.end() - static_cast<ptrdiff_t>(bytes), document.end());
    // The record's length must still match, or no preview is found at all.
    const size_t lengthAt = t::findBytes(document, "DOCUMENT_IMAGE") + 14 + 4;
    // The length sits after the marker's 14 characters and the 4 background bytes, and counts what
    // follows its own 4 bytes. With the marker at 12 in a document of 1000 bytes, it lies at 30
    // and becomes 966.
    t::storeLe32At(document, lengthAt, static_cast<uint32_t>(document.size() - lengthAt - 4));
    return document;
  };
  // Only the picture matters in these three, because buildDocument reads neither the name nor the
  // lists.
  const GoldenCase rgb{"", kRgb8, {}, {}};
  const GoldenCase bilevel{"", kBilevel, {}, {}};
  const GoldenCase ycbcr{"", {.samples = 3, .photometric = kYcbcr}, {}, {}};
  // Whatever the codec finds wrong, the user sees this one sentence.
  const std::string eof = "unexpected EOF";
  const struct {
    const char* name;
    // The cuts differ in size because compressed data can end in bytes that no pixel needs.
    // Uncompressed data misses a pixel after one byte, but a Deflate block ends in a 4-byte
    // checksum and a JPEG stream in a 2-byte end marker, so those cuts go further, to reach the
    // data before them.
    std::vector<uint8_t> document;
    // The canvas cases fix the order of the two limits. 16385 x 16384 breaks both and must be
    // reported by its 268451840 pixels, so the pixel count is checked first. 268435456 x 1 is
    // exactly at the pixel limit and passes it, which leaves the limit on the sides to refuse it,
    // as it does 64 x 16385.
    int64_t width, height;
    std::string error;
  } cases[] = {
      // The last strip is last in the file.
      {"uncompressed strip cut short", cut(buildDocument(rgb, kNoneStrips), 1), 64, 64, eof},
      {"LZW strip cut short", cut(buildDocument(rgb, kLzwPredictorStrips), 8), 64, 64, eof},
      {"Deflate tile cut short", cut(buildDocument(rgb, kOldDeflateTiles), 8), 64, 64, eof},
      {"G4 strip cut short", cut(buildDocument(bilevel, {.name = "", .compression = kG4}), 4), 64, 64, eof},
      {"JPEG strip cut short",
       cut(buildDocument(ycbcr, {.name = "", .compression = kJpeg, .rowsPerStrip = 16}), 40), 64, 64, eof},
      // Depths other than 1, 8 and 16 are refused.
      {"4-bit palette",
       buildDocument({"", {.depth = 4, .photometric = kPalette, .paletteEntries = 16}, {}, {}}, kNoneOneStrip), 64,
       64, eof},
      {"canvas too large", buildDocument(rgb, kNoneOneStrip), 16385, 16384,
       "canvas of 16385x16384 pixels exceeds the limit of 268435456 pixels"},
      {"canvas too large, one row", buildDocument(rgb, kNoneOneStrip), 268435457, 1,
       "canvas of 268435457x1 pixels exceeds the limit of 268435456 pixels"},
      {"canvas too wide", buildDocument(rgb, kNoneOneStrip), 268435456, 1,
       "canvas of 268435456x1 pixels exceeds the limit of 16384 pixels a side"},
      {"canvas too tall", buildDocument(rgb, kNoneOneStrip), 64, 16385,
       "canvas of 64x16385 pixels exceeds the limit of 16384 pixels a side"},
  };
  for (const auto& c : cases) {
    // The message must not depend on which worker meets the fault first, so each case is repeated
    // with several.
    for (unsigned workers : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << workers << " workers");
      const Outcome out = extract(c.document, c.width, c.height, workers);
      EXPECT_EQ(out.error, c.error);
      // The cuts hit the last block, when rows from earlier blocks may already have been decoded;
      // even then no part of a PNG may have reached the sink.
      EXPECT_TRUE(out.png.empty()) << "nothing may be written on failure";
    }
  }
}

}  // namespace
}  // namespace ostrel::thumbnailer
