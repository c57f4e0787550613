// The fuzz targets' seeds, written from the fixtures' builders with each
// target's selector bytes in front, so that they follow the targets and
// the fixtures as both change. The committed seeds must be what this
// writes; OSTREL_WRITE_FUZZ_SEEDS=1 writes them anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "selector.hpp"
#include "support/document.hpp"
#include "support/files.hpp"
#include "support/golden_jpeg.hpp"
#include "support/picture_tiff.hpp"
#include "support/tiff_encoders.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = ostrel::testing;
namespace f = ostrel::fuzz;
using Bytes = std::vector<uint8_t>;
using Seeds = std::map<std::string, Bytes>;  // by file name

// One TIFF page and the name it goes by: the seed's file name for the tiff and tiff_bands targets,
// and the key that previewNamed looks up for the extract and zip seeds.
struct Preview {
  std::string name;
  Bytes tiff;
};

// Tall pages stored in one strip, of every codec that streams in bands
// (stored with Predictor 2 included), JPEG, and a few other layouts: small
// enough to decode in milliseconds under the fuzzers' instrumentation.
const std::vector<Preview>& previews() {
  // Built once, on first use, and kept until the program ends, so previewNamed can hand out
  // references into it. The order matters: tiffSeeds and bandSeeds derive the selector from an
  // entry's position. A new entry in the middle changes the seeds of those after it; one at the
  // end leaves them as they are.
  static const std::vector<Preview> all = [] {
    const t::Picture gray{.width = 24, .height = 400};
    const t::Picture gray16{.width = 24, .height = 300, .depth = 16};
    const t::Picture rgb{.width = 20, .height = 300, .samples = 3, .photometric = t::kRgb};
    const t::Picture rgba{.width = 16, .height = 200, .samples = 4, .photometric = t::kRgb, .extraSamples = 1};
    const t::Picture bilevel{.width = 40, .height = 300, .depth = 1, .photometric = t::kWhiteIsZero};
    const t::Picture palette{.width = 24, .height = 200, .photometric = t::kPalette, .paletteEntries = 256};
    // JPEG blocks come from the committed streams, of these 61 x 45 pictures.
    const t::Picture ycbcr{.samples = 3, .photometric = t::kYcbcr};
    const t::Picture rgbJpeg{.samples = 3, .photometric = t::kRgb};
    // The layouts follow from the sizes above. The 400 gray rows in strips of 16 make 25 strips;
    // in 16 x 16 tiles the 24 pixel width takes two columns, the second half padding, so 50 tiles.
    // The planar RGB page has 300 rows in strips of 50, six for each of its three planes, 18 in
    // all.
    return std::vector<Preview>{
        {"gray8_stored", t::buildTiff(gray, {.name = ""})},
        {"gray8_stored_predictor", t::buildTiff(gray, {.name = "", .predictor = true})},
        {"gray8_lzw", t::buildTiff(gray, {.name = "", .compression = t::kLzw})},
        {"gray8_lzw_predictor_be", t::buildTiff(gray, {.name = "", .compression = t::kLzw, .predictor = true, .bigEndian = true})},
        {"gray8_deflate", t::buildTiff(gray, {.name = "", .compression = t::kDeflate})},
        {"gray8_deflate_predictor", t::buildTiff(gray, {.name = "", .compression = t::kOldDeflate, .predictor = true})},
        {"gray8_packbits", t::buildTiff(gray, {.name = "", .compression = t::kPackBits})},
        {"gray8_lzw_strips16", t::buildTiff(gray, {.name = "", .compression = t::kLzw, .rowsPerStrip = 16})},
        {"gray8_deflate_tiles", t::buildTiff(gray, {.name = "", .compression = t::kDeflate, .tileWidth = 16, .tileLength = 16})},
        {"gray16_stored_predictor", t::buildTiff(gray16, {.name = "", .predictor = true})},
        {"gray16_stored_predictor_be", t::buildTiff(gray16, {.name = "", .predictor = true, .bigEndian = true})},
        {"gray16_deflate_predictor", t::buildTiff(gray16, {.name = "", .compression = t::kDeflate, .predictor = true})},
        {"rgb8_stored_predictor", t::buildTiff(rgb, {.name = "", .predictor = true})},
        {"rgb8_lzw_predictor", t::buildTiff(rgb, {.name = "", .compression = t::kLzw, .predictor = true})},
        {"rgb8_deflate_planar", t::buildTiff(rgb, {.name = "", .compression = t::kDeflate, .rowsPerStrip = 50, .planar = true})},
        {"rgba8_deflate_predictor", t::buildTiff(rgba, {.name = "", .compression = t::kDeflate, .predictor = true})},
        {"bilevel_stored", t::buildTiff(bilevel, {.name = ""})},
        {"bilevel_g3", t::buildTiff(bilevel, {.name = "", .compression = t::kG3})},
        {"bilevel_g4", t::buildTiff(bilevel, {.name = "", .compression = t::kG4})},
        {"bilevel_g4_lsb", t::buildTiff(bilevel, {.name = "", .compression = t::kG4, .lsbFirst = true})},
        {"palette8_lzw", t::buildTiff(palette, {.name = "", .compression = t::kLzw})},
        {"ycbcr_jpeg", t::buildTiff(ycbcr, {.name = "", .compression = t::kJpeg}, t::committedJpegBlock)},
        {"gray8_jpeg_strips16_tables",
         t::buildTiff(t::Picture{}, {.name = "", .compression = t::kJpeg, .rowsPerStrip = 16, .jpegTables = true},
                      t::committedJpegBlock)},
        {"rgb8_jpeg_tiles",
         t::buildTiff(rgbJpeg, {.name = "", .compression = t::kJpeg, .tileWidth = 16, .tileLength = 16},
                      t::committedJpegBlock)},
    };
  }();
  return all;
}

// Puts the selector bytes in front of the payload, the layout in which the target takes its input.
// Choice needs bytes(), a static From() that reads them back, and equality. A choice that does not
// survive the round trip fails the test but still yields a seed, so the other seeds get checked in
// the same run.
template <class Choice>
Bytes seed(const Choice& choice, std::span<const uint8_t> rest) {
  // The target must read back the choice the seed is written with.
  EXPECT_EQ(Choice::From(choice.bytes()), choice);
  return f::Join(choice.bytes(), rest);
}

Seeds tiffSeeds() {
  Seeds seeds;
  unsigned i = 0;
  // The selector runs 1, 2, 3, 1, ... along the list.
  for (const auto& p : previews()) seeds[p.name] = seed(f::TiffChoice{1 + i++ % 3}, p.tiff);
  return seeds;
}

// Each page in bands of a different height, streamed or decoded whole.
Seeds bandSeeds() {
  static constexpr uint32_t kBandRows[] = {1, 7, 16, 64, 0};
  Seeds seeds;
  unsigned i = 0;
  for (const auto& p : previews()) {
    // The three values repeat after 3, 5 and 2 entries, so a combination comes back only after 30.
    // The entry at index 7, gray8_lzw_strips16, gets 1 + 7 % 3 = 2, kBandRows[2] = 16 and, as 7 is
    // odd, 3.
    const f::BandChoice choice{1 + i % 3, kBandRows[i % 5], static_cast<uint8_t>(i % 2 == 0 ? 0 : 3)};
    seeds[p.name] = seed(choice, p.tiff);
    ++i;
  }
  return seeds;
}

// Finds a preview by name. An unknown name, say after a rename in previews(), fails the test and
// gives an empty page, so the remaining seeds are still built.
const Bytes& previewNamed(std::string_view name) {
  for (const auto& p : previews()) {
    if (p.name == name) return p.tiff;
  }
  ADD_FAILURE() << "no preview " << name;
  // Static because the function returns a reference, which must outlive the call.
  static const Bytes none;
  return none;
}

// Wraps a page as the Preview member of a ZIP archive, behind a small SysInfo member. The method
// is ZIP's own number for the Preview member: 8 for deflate, 0 for stored.
Bytes package(std::span<const uint8_t> tiff, uint16_t method, std::array<uint8_t, 4> background) {
  return t::ZipBuilder{}.add("SysInfo", {'s', 'y', 's'}).add("Preview", t::previewMember(tiff, background), method).build();
}

// The documents of the extract targets, each with the box extract reads
// (width, height, 1 to 64) and its workers.
struct ExtractDocument {
  std::string name;
  f::ExtractChoice choice;
  Bytes bytes;
};

std::vector<ExtractDocument> extractDocuments() {
  const std::array<uint8_t, 4> blue{200, 40, 10, 0};
  return {
      {"regular_ascii_gray8_lzw", {1, 64, 48}, t::makeDocument(previewNamed("gray8_lzw"), blue)},
      {"regular_utf16_rgb8_lzw_predictor",
       {2, 33, 64},
       t::makeDocument(previewNamed("rgb8_lzw_predictor"), {}, t::kUtf16MarkerVersion, 100)},
      {"regular_gray16_stored_predictor", {2, 7, 5}, t::makeDocument(previewNamed("gray16_stored_predictor"), blue)},
      {"package_bilevel_g4", {1, 64, 64}, package(previewNamed("bilevel_g4"), 8, blue)},
      {"package_stored_palette8_lzw", {2, 1, 64}, package(previewNamed("palette8_lzw"), 0, {})},
      {"regular_ycbcr_jpeg", {1, 40, 30}, t::makeDocument(previewNamed("ycbcr_jpeg"), blue)},
      {"package_rgb8_jpeg_tiles", {2, 64, 20}, package(previewNamed("rgb8_jpeg_tiles"), 8, {})},
      {"package_rgba8_deflate_predictor", {1, 48, 48}, package(previewNamed("rgba8_deflate_predictor"), 8, blue)},
  };
}

Seeds extractSeeds() {
  Seeds seeds;
  for (const auto& d : extractDocuments()) seeds[d.name] = seed(d.choice, d.bytes);
  return seeds;
}

// White bilevel page in Group 4: every row one V0 code against the white
// row above.
Bytes whiteG4Page(uint32_t width, uint32_t height) {
  return t::imageEntries(width, height, {1}, 0)
      .add(t::kCompression, t::kShort, {4})
      .strips({Bytes((height + 7) / 8, 0xFF)})
      .build();
}

// Raw Deflate whose first `head` bytes sit in stored blocks as they are and
// the rest compressed, so that a mutation of the head changes the member's
// content as it would a stored file's.
Bytes deflateStoredHead(std::span<const uint8_t> data, size_t head) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + head + 1024);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(head);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  EXPECT_EQ(deflateParams(&z, 9, Z_DEFAULT_STRATEGY), Z_OK);  // flushes the head in stored blocks
  z.avail_in = static_cast<uInt>(data.size() - head);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package whose Preview holds a 16384-pixel-wide page of 4 bytes a pixel
// declared 16 rows tall, over one Deflate strip that holds all 16384 rows.
// The member's head (its TIFF directory) is stored, and the member has a
// byte beyond the record, so its CRC-32 is never reached: a mutation of
// ImageLength yields the costliest Deflate page a package of 2 KB can carry.
Bytes packageDeflatePageStoredHead(uint32_t photometric, bool predictor) {
  static const Bytes strip = t::encodeDeflateZeros(uint64_t{16384} * 16384 * 4);
  t::TiffBuilder b = t::imageEntries(16384, 16, {8, 8, 8, 8}, photometric);
  b.add(t::kCompression, t::kShort, {8}).add(t::kSamplesPerPixel, t::kShort, {4});
  if (photometric == t::kRgb) b.add(t::kExtraSamples, t::kShort, {2});
  if (predictor) b.add(t::kPredictor, t::kShort, {2});
  const Bytes tiff = b.strips({strip}).build();
  Bytes content = t::previewMember(tiff);
  content.push_back(0);
  t::ZipEntry preview = t::makeEntry("Preview", content);
  preview.data = deflateStoredHead(content, content.size() - 1 - strip.size());
  t::ZipBuilder zip;
  zip.add("SysInfo", {'s', 'y', 's'});
  zip.entries.push_back(std::move(preview));
  return zip.build();
}

// The same documents on desktop-sized boxes, and the small forms of what
// costs the most: strips sharing JPEGTables, a page far wider than tall, a
// single-stream document without its marker, a package whose directory is
// mostly nameless entries, and a huge Deflate page whose height is one
// mutation away.
Seeds slowSeeds() {
  static constexpr f::SlowChoice kBoxes[] = {{256, 256}, {1024, 1024}, {128, 96}, {1, 1024}, {1024, 1}, {640, 480}};
  Seeds seeds;
  size_t i = 0;
  for (const auto& d : extractDocuments()) seeds[d.name] = seed(kBoxes[i++ % std::size(kBoxes)], d.bytes);
  seeds["package_gray8_jpeg_strips_tables"] =
      seed(f::SlowChoice{256, 256}, package(previewNamed("gray8_jpeg_strips16_tables"), 8, {}));
  seeds["regular_wide_g4_page"] = seed(f::SlowChoice{256, 256}, t::makeDocument(whiteG4Page(60000, 9)));
  Bytes unmarked = t::documentHeader(t::kAsciiMarkerVersion);
  unmarked.resize(3000, 0);
  seeds["regular_without_marker"] = seed(f::SlowChoice{256, 256}, unmarked);
  t::ZipBuilder nameless;
  for (int n = 0; n < 40; ++n) nameless.add("", {}, 0);
  nameless.add("SysInfo", {'s', 'y', 's'}).add("Preview", t::previewMember(previewNamed("gray8_deflate")));
  seeds["package_nameless_entries"] = seed(f::SlowChoice{256, 256}, nameless.build());
  seeds["package_deflate_page_stored_head"] = seed(f::SlowChoice{256, 256}, packageDeflatePageStoredHead(t::kRgb, false));
  seeds["package_cmyk_deflate_predictor_page_stored_head"] =
      seed(f::SlowChoice{1024, 1024}, packageDeflatePageStoredHead(t::kCmyk, true));
  return seeds;
}

Seeds zipSeeds() {
  const Bytes& tiff = previewNamed("gray8_deflate");
  const Bytes member = t::previewMember(tiff);
  // The archives below differ from the plain one in a single feature or two, so that each seed
  // leads the fuzzer to another branch of the ZIP format.
  t::ZipBuilder zip64;
  zip64.add("SysInfo", {'s', 'y', 's'}).add("Preview", member);
  zip64.zip64End = true;
  t::ZipBuilder described;
  described.add("SysInfo", {'s', 'y', 's'}).add("Preview", member);
  // The last entry added is Preview, so the descriptor goes to the member that matters; adding
  // another member before this line would move it.
  described.entries.back().descriptor = t::Descriptor::Signed;
  t::ZipBuilder commented;
  // Here Preview comes first and both members are stored.
  commented.add("Preview", member, 0).add("SysInfo", {'s', 'y', 's'}, 0);
  // The comment follows the end record's fixed fields, so a reader cannot expect that record at a
  // fixed distance from the end of the file.
  commented.comment = {'n', 'o', 't', 'e'};
  return {
      {"deflate_bytewise", seed(f::ZipChoice{0}, package(tiff, 8, {}))},
      {"zip64_end", seed(f::ZipChoice{3}, zip64.build())},
      {"data_descriptor", seed(f::ZipChoice{7}, described.build())},
      {"stored_comment", seed(f::ZipChoice{15}, commented.build())},
  };
}

Seeds ccittSeeds() {
  struct Block {
    const char* name;
    t::CcittEncoding encoding;
    bool lsbFirst;
    uint32_t width, rows, chunk;
  };
  // A width of 45 is not a multiple of 8: a row takes 6 bytes, the last three bits of which are
  // padding. The chunk sizes reach from 1 to 32 bytes, and the wide rows need make-up codes, which
  // CCITT uses for runs of 64 pixels and more.
  static constexpr Block kBlocks[] = {
      {"g4_45x12", t::CcittEncoding::Group4, false, 45, 12, 5},
      {"g4_lsb_30x20", t::CcittEncoding::Group4, true, 30, 20, 1},
      {"g3_45x12", t::CcittEncoding::Group3OneD, false, 45, 12, 3},
      {"g3_noeol_45x12", t::CcittEncoding::Group3OneDNoEol, false, 45, 12, 12},
      {"g3_2d_45x12", t::CcittEncoding::Group3TwoD, false, 45, 12, 4},
      {"g3_lsb_45x12", t::CcittEncoding::Group3OneD, true, 45, 12, 32},
      {"g4_wide_2700x2", t::CcittEncoding::Group4, false, 2700, 2, 1},
      {"g3_wide_2700x2", t::CcittEncoding::Group3OneD, false, 2700, 2, 2},
  };
  Seeds seeds;
  for (const Block& b : kBlocks) {
    const t::Picture page{.width = b.width, .height = b.rows, .depth = 1, .photometric = t::kWhiteIsZero};
    // Wide rows in runs of 150 to 190 pixels: past the longest terminating
    // code, within what the test encoder writes.
    Bytes rows = t::storedRows(page, -1, 0, 0, b.width, b.rows, false);
    // Replaces the picture's rows with plain stripes. Row 0 has runs of 150 pixels, 18 of them;
    // row 1 has runs of 190, the last cut to 40 by the edge. Both start with a run of zero bits,
    // which is white here.
    if (b.width > 1000) {
      const size_t stride = (b.width + 7) / 8;
      // The loop below only sets bits, so the old ones have to go first.
      std::fill(rows.begin(), rows.end(), uint8_t{0});
      for (uint32_t y = 0; y < b.rows; ++y) {
        for (uint32_t x = 0; x < b.width; ++x) {
          // Odd runs are set, most significant bit first. For x = 200 in row 1, 200 / 190 is 1, so
          // the bit is set: byte 338 + 25, mask 0x80.
          if ((x / (150 + 40 * y)) % 2 == 1) rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
    }
    // The choice tells Group 4 and two-dimensional Group 3 apart, but not whether a
    // one-dimensional stream has end-of-line codes: g3_45x12 and g3_noeol_45x12 differ here just
    // in their chunk.
    const f::CcittChoice choice{.group4 = b.encoding == t::CcittEncoding::Group4,
                                .lsbFirst = b.lsbFirst,
                                .tagged = b.encoding == t::CcittEncoding::Group3TwoD,
                                .chunk = b.chunk,
                                .width = b.width,
                                .rows = b.rows};
    seeds[b.name] = seed(choice, t::encodeCcitt(rows, b.width, b.rows, b.encoding, b.lsbFirst));
  }
  return seeds;
}

TEST(FuzzSeeds, AreWhatTheWriterMakes) {
  const std::map<std::string, Seeds> targets = {
      {"ccitt", ccittSeeds()}, {"extract", extractSeeds()}, {"extract_slow", slowSeeds()}, {"tiff", tiffSeeds()},
      {"tiff_bands", bandSeeds()}, {"zip", zipSeeds()},
  };
  const char* write = std::getenv("OSTREL_WRITE_FUZZ_SEEDS");
  for (const auto& [target, seeds] : targets) {
    const fs::path dir = fs::path(OSTREL_FUZZ_SEEDS) / target;
    if (write != nullptr && std::string_view(write) == "1") {
      fs::remove_all(dir);
      fs::create_directories(dir);
      for (const auto& [name, bytes] : seeds) ASSERT_TRUE(t::writeFile(dir / name, bytes)) << dir / name;
      continue;
    }
    std::set<std::string> committed;
    if (fs::is_directory(dir)) {
      for (const auto& entry : fs::directory_iterator(dir)) committed.insert(entry.path().filename().string());
    }
    for (const auto& [name, bytes] : seeds) {
      EXPECT_TRUE(committed.contains(name)) << target << "/" << name << " is missing";
      if (committed.contains(name)) {
        EXPECT_TRUE(t::readFile(dir / name) == bytes) << target << "/" << name << " differs";
      }
    }
    for (const auto& name : committed) {
      EXPECT_TRUE(seeds.contains(name)) << target << "/" << name << " is not the writer's";
    }
  }
}

}  // namespace
