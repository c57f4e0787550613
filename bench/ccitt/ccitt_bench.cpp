// Decoding one A4 page scanned at 300 dpi (2480 x 3508) in a single strip:
// our codec against libtiff's TIFFReadEncodedStrip on the same strip.
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tiff/ccitt.hpp"

namespace {

// The size of an A4 sheet at 300 dpi. Both decoders and the generated page take their dimensions
// from these constants, so the buffers compared at the end have the same length.
constexpr uint32_t kWidth = 2480;
constexpr uint32_t kHeight = 3508;
// Bytes per row, rounded up: (2480 + 7) / 8 = 310. The width is a multiple of 8, so rows carry no
// padding bits that could upset the whole-buffer comparison.
constexpr size_t kStride = (kWidth + 7) / 8;

// One bit per pixel, leftmost pixel in the high bit, 1 for ink. The buffer starts as zeros, a
// blank page.
struct Page {
  std::vector<uint8_t> bits = std::vector<uint8_t>(kStride * kHeight);

  // Clips at the right and bottom edges and ORs the ink in, so overlapping boxes merge. Pixel x =
  // 10 sets bit 0x20 of the row's byte 1.
  void box(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    for (uint32_t y = y0; y < y0 + h && y < kHeight; ++y) {
      for (uint32_t x = x0; x < x0 + w && x < kWidth; ++x) {
        bits[y * kStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
};

// A made-up font of stroke glyphs about 10-point text at 300 dpi: stems,
// bars and stepped diagonals, 3 to 4 pixels thick.
struct Glyph {
  uint32_t width;
  std::vector<std::array<uint32_t, 4>> boxes;  // x, y, w, h
};

std::vector<Glyph> makeFont(std::mt19937& rng) {
  std::vector<Glyph> font;
  for (int g = 0; g < 52; ++g) {
    Glyph glyph{16 + static_cast<uint32_t>(rng() % 10), {}};
    // A third of the draws give a glyph all 36 rows; the others start at row 12 and are 24 rows
    // tall.
    const uint32_t top = rng() % 3 == 0 ? 0 : 12;  // ascender or x-height
    const int strokes = 2 + static_cast<int>(rng() % 3);
    for (int s = 0; s < strokes; ++s) {
      switch (rng() % 3) {
        case 0:
          glyph.boxes.push_back({static_cast<uint32_t>(rng() % (glyph.width - 4)), top, 4, 36 - top});
          break;
        case 1:
          glyph.boxes.push_back({0, top + static_cast<uint32_t>(rng() % (36 - top - 3)), glyph.width, 3});
          break;
        default:
          // Two-row steps whose x grows with y. With top 12 and width 20, row 24 starts at 12 * 16
          // / 24 = 8, and the last step still ends inside the glyph.
          for (uint32_t y = top; y < 36; y += 2) {
            glyph.boxes.push_back({(y - top) * (glyph.width - 4) / (36 - top), y, 4, 2});
          }
      }
    }
    font.push_back(std::move(glyph));
  }
  return font;
}

Page makePage() {
  // The fixed seed makes each call draw the same page, so the Group 3 and Group 4 fixtures hold
  // one picture.
  std::mt19937 rng(2480);
  const std::vector<Glyph> font = makeFont(rng);
  Page page;
  // A heading rule, a framed table and justified paragraphs of text.
  page.box(236, 300, 2008, 6);
  for (uint32_t line = 0; line < 6; ++line) page.box(236, 2700 + line * 60, 2008, 3);
  for (uint32_t column = 0; column < 5; ++column) page.box(236 + column * 502, 2700, 3, 300);
  // This is the top row of the text line, as glyph boxes extend downwards from it. The last line
  // starts at 2584 and ends by 2620, clear of the table at 2700.
  for (uint32_t baseline = 400; baseline + 40 < 2650; baseline += 56) {
    uint32_t x = 236;
    while (x < 2200) {
      const uint32_t letters = 2 + rng() % 9;
      // A letter starts at 2219 at the latest and is at most 25 wide, so text ends by 2244, the
      // right end of the rules.
      for (uint32_t i = 0; i < letters && x < 2220; ++i) {
        const Glyph& glyph = font[rng() % font.size()];
        for (const auto& b : glyph.boxes) page.box(x + b[0], baseline + b[1], b[2], b[3]);
        x += glyph.width + 3;
      }
      x += 18;
    }
  }
  return page;
}

// The page written by libtiff as one strip in the given compression; the
// file stays open for libtiff's own decoding.
struct Fixture {
  std::filesystem::path path;
  TIFF* tif = nullptr;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> page;

  explicit Fixture(uint16_t compression) {
    TIFFSetWarningHandler(nullptr);
    page = makePage().bits;
    path = std::filesystem::temp_directory_path() /
           ("ccitt_bench_" + std::to_string(::getpid()) + "_" + std::to_string(compression) + ".tif");
    TIFF* out = TIFFOpen(path.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kHeight);
    // libtiff takes a mutable buffer, and page must stay exact because decoded output is compared
    // with it.
    std::vector<uint8_t> copy = page;
    TIFFWriteEncodedStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    // Closing writes out the directory, without which the file could not be reopened for reading.
    TIFFClose(out);
    tif = TIFFOpen(path.c_str(), "r");
    raw.resize(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    // Fetches the strip still compressed, which is what our decoder takes as input.
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  }
  ~Fixture() {
    TIFFClose(tif);
    std::filesystem::remove(path);
  }
};

const Fixture& fixture(uint16_t compression) {
  // Both fixtures are built on the first call, before a timed loop starts, and are destroyed at
  // exit, which removes their files.
  static const Fixture g4(COMPRESSION_CCITTFAX4);
  static const Fixture g3(COMPRESSION_CCITTFAX3);
  return compression == COMPRESSION_CCITTFAX4 ? g4 : g3;
}

void ours(benchmark::State& state, uint16_t compression) {
  const Fixture& f = fixture(compression);
  const auto scheme = compression == COMPRESSION_CCITTFAX4 ? ostrel::tiff::CcittScheme::Group4
                                                           : ostrel::tiff::CcittScheme::Group3OneD;
  std::vector<uint8_t> out(kStride * kHeight);
  for (auto _ : state) {
    const auto result = ostrel::tiff::DecodeCcitt(f.raw, scheme, false, kWidth, kHeight, out);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Checked once after the loop, outside the timing, on what the last iteration left in the
  // buffer.
  if (out != f.page) state.SkipWithError("decoded page differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetLabel(std::to_string(f.raw.size()) + " bytes coded");
}

void libtiff(benchmark::State& state, uint16_t compression) {
  const Fixture& f = fixture(compression);
  std::vector<uint8_t> out(kStride * kHeight);
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(f.tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0) {
      state.SkipWithError("libtiff failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != f.page) state.SkipWithError("decoded page differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetLabel(std::to_string(f.raw.size()) + " bytes coded");
}

BENCHMARK_CAPTURE(ours, G4Page, COMPRESSION_CCITTFAX4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libtiff, G4Page, COMPRESSION_CCITTFAX4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ours, G3Page, COMPRESSION_CCITTFAX3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libtiff, G3Page, COMPRESSION_CCITTFAX3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
