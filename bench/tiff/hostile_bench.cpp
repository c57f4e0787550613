// Previews built to cost as much as a 50 MiB file can: the largest raster
// the limits allow, the most blocks, the most JPEG work. Each must decode
// (or be refused) in well under a second, whole and in bands into the
// resampler. The first run of each touches its
// memory for the first time, as a thumbnailer's one decode does.
//
//   bench/tiff/tiff_hostile_bench
//   bench/tiff/tiff_hostile_bench --documents=DIR [FILTER]   # as documents
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.hpp"
#include "support/document.hpp"
#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "thumbnailer/image_utils.hpp"
#include "tiff/decoder.hpp"

namespace {

using namespace ostrel::testing;

constexpr size_t kBudget = 52428800;  // the largest preview a document may hold

// One strip holding all of a w x h image.
std::vector<uint8_t> oneStrip(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t photometric,
                              uint32_t compression, std::vector<uint8_t> data) {
  TiffBuilder b;
  b.add(kImageWidth, kLong, {width}).add(kImageLength, kLong, {height});
  b.add(kBitsPerSample, kShort, std::move(bits)).add(kPhotometric, kShort, {photometric});
  b.add(kCompression, kShort, {compression});
  return b.strips({std::move(data)}).build();
}

// A w x h image in strips of `rows` rows, each strip `strip(rows)` (the last
// one shorter).
std::vector<uint8_t> stripsOf(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t photometric,
                              uint32_t compression, uint32_t rows,
                              const std::function<std::vector<uint8_t>(uint32_t)>& strip,
                              const std::function<void(TiffBuilder&)>& more = {}) {
  TiffBuilder b;
  b.add(kImageWidth, kLong, {width}).add(kImageLength, kLong, {height});
  b.add(kBitsPerSample, kShort, std::move(bits)).add(kPhotometric, kShort, {photometric});
  b.add(kCompression, kShort, {compression}).add(kRowsPerStrip, kLong, {rows});
  if (more) more(b);
  std::vector<std::vector<uint8_t>> strips;
  const std::vector<uint8_t> full = strip(rows);
  for (uint32_t y = 0; y < height; y += rows) strips.push_back(height - y >= rows ? full : strip(height - y));
  return b.strips(std::move(strips)).build();
}

// As many strips of `block` as fit in the budget, each its own copy.
std::vector<uint8_t> manyStrips(const std::vector<uint8_t>& block, uint32_t width, uint32_t rowsPerStrip,
                                uint32_t compression, uint32_t bits = 8, const std::vector<uint8_t>& tables = {}) {
  const size_t perBlock = block.size() + 8;  // data, one LONG offset, one LONG count
  const size_t count = (kBudget - 4096) / perBlock;
  TiffBuilder b;
  b.add(kImageWidth, kLong, {width})
      .add(kImageLength, kLong, {static_cast<uint32_t>(count * rowsPerStrip)})
      .add(kBitsPerSample, kShort, {bits})
      .add(kPhotometric, kShort, {1})
      .add(kCompression, kShort, {compression})
      .add(kRowsPerStrip, kLong, {rowsPerStrip});
  if (!tables.empty()) b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(tables.size()), tables);
  b.strips(std::vector<std::vector<uint8_t>>(count, block));
  return b.build();
}

struct Hostile {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

// LZW codes for `size` zeros: after each Clear, one literal and then codes
// for ever longer runs, the longest strings the table holds.
std::vector<uint8_t> lzwZeros(size_t size) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  unsigned bits = 0;
  unsigned width = 9;
  auto put = [&](unsigned code) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  };
  size_t made = 0;
  while (made < size) {
    put(256);
    width = 9;
    put(0);
    made += 1;
    size_t run = 1;
    for (unsigned next = 258; next < 4093 && made < size; ++next) {
      put(next);
      made += ++run;
      if (next + 1 >= (1u << width) - 1 && width < 12) ++width;
    }
  }
  put(257);
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

constexpr size_t kLargestRgb = size_t{8192} * 8192 * 3;

// `across` x `across` tiles of 16 x 16 gray, each `tile`, sharing `tables`
// through JPEGTables.
std::vector<uint8_t> jpegTiles(uint32_t across, const std::vector<uint8_t>& tile, const std::vector<uint8_t>& tables) {
  TiffBuilder b;
  b.add(kImageWidth, kLong, {across * 16}).add(kImageLength, kLong, {across * 16});
  b.add(kBitsPerSample, kShort, {8}).add(kPhotometric, kShort, {1}).add(kCompression, kShort, {7});
  b.add(kTileWidth, kLong, {16}).add(kTileLength, kLong, {16});
  b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(tables.size()), tables);
  b.tiles(std::vector<std::vector<uint8_t>>(size_t{across} * across, tile));
  return b.build();
}

// `count` strips of 8 x 8 gray, each a complete stream, sharing JPEGTables.
std::vector<uint8_t> jpegStripsWithTables(uint32_t count, const std::vector<uint8_t>& tables) {
  const JpegStreams j = flatJpeg(8, 8, 1, false);
  TiffBuilder b;
  b.add(kImageWidth, kLong, {8}).add(kImageLength, kLong, {count * 8});
  b.add(kBitsPerSample, kShort, {8}).add(kPhotometric, kShort, {1}).add(kCompression, kShort, {7});
  b.add(kRowsPerStrip, kLong, {8});
  b.addRaw(kJpegTables, kUndefined, static_cast<uint32_t>(tables.size()), tables);
  b.strips(std::vector<std::vector<uint8_t>>(count, j.image));
  return b.build();
}

// `side` x `side` pixels of `bits`, one strip of zeros in Deflate.
std::vector<uint8_t> deflatePage(uint32_t side, std::vector<uint32_t> bits, uint32_t photometric,
                                 const std::function<void(TiffBuilder&)>& more = {}) {
  const size_t bytes = size_t{side} * side * bits.size() * bits[0] / 8;
  TiffBuilder b;
  b.add(kImageWidth, kLong, {side}).add(kImageLength, kLong, {side});
  b.add(kBitsPerSample, kShort, std::move(bits)).add(kPhotometric, kShort, {photometric});
  b.add(kCompression, kShort, {8});
  if (more) more(b);
  return b.strips({encodeDeflateZeros(bytes)}).build();
}

// `side` x `side` CMYK, one plane a sample, each plane one PackBits strip
// of zeros.
std::vector<uint8_t> planarCmykPackBits(uint32_t side) {
  std::vector<uint8_t> runs;
  for (size_t made = 0; made < size_t{side} * side; made += 128) runs.insert(runs.end(), {0x81, 0});
  TiffBuilder b;
  b.add(kImageWidth, kLong, {side}).add(kImageLength, kLong, {side});
  b.add(kBitsPerSample, kShort, {8, 8, 8, 8}).add(kPhotometric, kShort, {5});
  b.add(kCompression, kShort, {32773}).add(kPlanarConfiguration, kShort, {2});
  return b.strips({runs, runs, runs, runs}).build();
}

// A palette of `entries` colours, a grey ramp.
std::vector<uint32_t> grayMap(uint32_t entries) {
  std::vector<uint32_t> map;
  for (int channel = 0; channel < 3; ++channel) {
    for (uint32_t i = 0; i < entries; ++i) map.push_back(i * 65535 / (entries - 1));
  }
  return map;
}

// A side x side colour picture of noise as a baseline YCbCr stream without
// subsampling at full quality, so nearly every pixel is a colour of its own.
JpegStreams noiseJpeg(uint32_t side) {
  JpegParams params;
  params.width = side;
  params.height = side;
  params.fullChroma = true;
  params.quality = 100;
  uint32_t seed = 1;
  params.pixels.resize(size_t{side} * side * 3);
  for (uint8_t& v : params.pixels) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 23);
  }
  return encodeJpeg(params);
}

// One strip of a side x side colour stream in an image of 256 gray entries.
std::vector<uint8_t> paletteJpeg(uint32_t side, const JpegStreams& j) {
  TiffBuilder b;
  b.add(kImageWidth, kLong, {side}).add(kImageLength, kLong, {side});
  b.add(kBitsPerSample, kShort, {8}).add(kPhotometric, kShort, {3}).add(kCompression, kShort, {7});
  b.add(kColorMap, kShort, grayMap(256));
  return b.strips({j.image}).build();
}

const Hostile kFiles[] = {
    // 8192 x 8192 RGB, the largest colour raster the limits allow (256 MiB as RGBA),
    // from one strip of zeros: Deflate and LZW (with Predictor 2 to undo)
    // under a megabyte, PackBits 12 MiB.
    {"LargestRasterFromDeflate",
     [] { return oneStrip(8192, 8192, {8, 8, 8}, 2, 8, encodeDeflateZeros(kLargestRgb)); }},
    {"LargestRasterFromLzwPredictor",
     [] {
       TiffBuilder b;
       b.add(kImageWidth, kLong, {8192}).add(kImageLength, kLong, {8192});
       b.add(kBitsPerSample, kShort, {8, 8, 8}).add(kPhotometric, kShort, {2}).add(kCompression, kShort, {5});
       b.add(kPredictor, kShort, {2});
       return b.strips({lzwZeros(kLargestRgb)}).build();
     }},
    {"LargestRasterFromPackBits",
     [] {
       std::vector<uint8_t> runs;
       for (size_t made = 0; made < kLargestRgb; made += 128) runs.insert(runs.end(), {0x81, 0});
       return oneStrip(8192, 8192, {8, 8, 8}, 2, 32773, runs);
     }},
    // The same raster declared with one byte of data: refused before the
    // raster is allocated.
    {"LargestRasterNoData", [] { return oneStrip(8192, 8192, {8, 8, 8}, 2, 8, {0x78}); }},
    // A white 16384 x 16384 page in Group 4, the largest gray raster: one
    // bit a row.
    {"LargestPageFromG4", [] { return oneStrip(16384, 16384, {1}, 0, 4, std::vector<uint8_t>(2048, 0xff)); }},
    // As many one-row Deflate strips as 50 MiB holds.
    {"ManyDeflateStrips",
     [] {
       std::vector<uint8_t> row(8, 7);
       uLongf size = compressBound(row.size());
       std::vector<uint8_t> z(size);
       compress2(z.data(), &size, row.data(), row.size(), 9);
       z.resize(size);
       return manyStrips(z, 8, 1, 8);
     }},
    // As many one-row Group 4 strips, one byte each.
    {"ManyG4Strips", [] { return manyStrips({0x80}, 8, 1, 4, 1); }},
    // As many 8 x 8 JPEG strips, tables shared through JPEGTables: refused
    // before any is decoded.
    {"ManyJpegStrips",
     [] {
       const JpegStreams j = flatJpeg(8, 8, 1, true);
       return manyStrips(j.image, 8, 8, 7, 8, j.tables);
     }},
    // The costliest JPEG images the bounds admit: the largest raster from a
    // baseline YCbCr stream, the largest progressive stream, and the most
    // scans over the largest gray one.
    {"JpegLargestBaseline",
     [] { return oneStrip(8192, 8192, {8, 8, 8}, 6, 7, flatJpeg(8192, 8192, 3, false).image); }},
    {"JpegLargestProgressive",
     [] { return oneStrip(5760, 3840, {8, 8, 8}, 6, 7, flatJpeg(5760, 3840, 3, false, true).image); }},
    {"JpegMostScanWork",
     [] { return oneStrip(5760, 5760, {8}, 1, 7, flatJpeg(5760, 5760, 1, false, false, 16).image); }},
    // Colour streams into a palette, each new colour a search of its 256
    // entries: one colour over the largest raster, and a million of noise.
    {"JpegColourIntoPaletteOneColour", [] { return paletteJpeg(8192, flatJpeg(8192, 8192, 3, false)); }},
    {"JpegColourIntoPaletteNoise", [] { return paletteJpeg(1024, noiseJpeg(1024)); }},
    // One 8192 x 8192 stream with the most scans allowed, every AC scan one
    // run of end-of-blocks over the whole image: refused for the memory its
    // coefficients need.
    {"JpegManyScans",
     [] { return oneStrip(8192, 8192, {8}, 1, 7, flatJpeg(8192, 8192, 1, false, false, 32).image); }},
    // One LZW strip of nothing but Clear codes, 50 MiB of them.
    // The largest previews decoded in bands (a thumbnail's way), 2^28
    // pixels: colour in strips of 16 rows from Deflate and LZW, and 16384 x
    // 16384 gray. A whole-raster decode refuses them.
    {"Streamed16kRgbFromDeflate",
     [] {
       return stripsOf(16384, 16384, {8, 8, 8}, 2, 8, 16,
                       [](uint32_t rows) { return encodeDeflateZeros(size_t{16384} * 3 * rows); });
     }},
    {"Streamed16kRgbFromLzw",
     [] {
       return stripsOf(16384, 16384, {8, 8, 8}, 2, 5, 16,
                       [](uint32_t rows) { return lzwZeros(size_t{16384} * 3 * rows); });
     }},
    {"Streamed16kGrayFromDeflate",
     [] {
       return stripsOf(16384, 16384, {8}, 1, 8, 16, [](uint32_t rows) { return encodeDeflateZeros(size_t{16384} * rows); });
     }},
    // JPEGTables parsed before every block: 1,000 complete 8 x 8 streams
    // beside 40 MB of tables that are nothing but RST markers, and 128,881
    // abbreviated 16 x 16 tiles beside real tables padded to 45 MB; 1,000
    // strips beside 900 KB; and 90,000 tiles beside tables padded to just
    // under the 64 KiB the decoder accepts.
    {"JpegTables40MbOver1000Strips",
     [] { return jpegStripsWithTables(1000, paddedTables({0xff, 0xd8, 0xff, 0xd9}, 40'000'000)); }},
    {"JpegTables900KbOver1000Strips",
     [] { return jpegStripsWithTables(1000, paddedTables({0xff, 0xd8, 0xff, 0xd9}, 900'000)); }},
    {"JpegTables45MbOver128881Tiles",
     [] {
       const JpegStreams j = flatJpeg(16, 16, 1, true);
       return jpegTiles(359, j.image, paddedTables(j.tables, 45'000'000));
     }},
    {"JpegTables64KibOver90000Tiles",
     [] {
       const JpegStreams j = flatJpeg(16, 16, 1, true);
       return jpegTiles(300, j.image, paddedTables(j.tables, 65'000));
     }},
    // 2^28 pixels in one Deflate strip, each kind of pixel the largest the
    // raster limits admit: RGBA and CMYK (with Predictor 2) decode to 1 GiB, 8-bit
    // palette indices to 256 MiB, 16-bit indices to 512 MiB.
    {"Rgba16kOneDeflateStrip", [] { return deflatePage(16384, {8, 8, 8, 8}, 2, [](TiffBuilder& b) {
       b.add(kExtraSamples, kShort, {2});
     }); }},
    {"Cmyk16kOneDeflateStripPredictor", [] { return deflatePage(16384, {8, 8, 8, 8}, 5, [](TiffBuilder& b) {
       b.add(kPredictor, kShort, {2});
     }); }},
    {"Palette16kOneDeflateStrip", [] { return deflatePage(16384, {8}, 3, [](TiffBuilder& b) {
       b.add(kColorMap, kShort, grayMap(256));
     }); }},
    {"Palette16kSixteenBitIndices", [] { return deflatePage(16384, {16}, 3, [](TiffBuilder& b) {
       b.add(kColorMap, kShort, grayMap(65536));
     }); }},
    {"Gray16kSixteenBitOneDeflateStrip", [] { return deflatePage(16384, {16}, 1); }},
    // The largest of each the decoder accepts in one strip.
    {"Rgba8kOneDeflateStrip", [] { return deflatePage(8192, {8, 8, 8, 8}, 2, [](TiffBuilder& b) {
       b.add(kExtraSamples, kShort, {2});
     }); }},
    {"Cmyk8kOneDeflateStripPredictor", [] { return deflatePage(8192, {8, 8, 8, 8}, 5, [](TiffBuilder& b) {
       b.add(kPredictor, kShort, {2});
     }); }},
    {"Palette8kOneDeflateStrip", [] { return deflatePage(8192, {8}, 3, [](TiffBuilder& b) {
       b.add(kColorMap, kShort, grayMap(256));
     }); }},
    {"Gray8kSixteenBitOneDeflateStrip", [] { return deflatePage(8192, {16}, 1); }},
    // The same kinds in strips of 16 rows, each decoded whole by libdeflate.
    {"Cmyk16kDeflateStripsPredictor",
     [] {
       return stripsOf(16384, 16384, {8, 8, 8, 8}, 5, 8, 16, [](uint32_t rows) {
         return encodeDeflateZeros(size_t{16384} * 4 * rows);
       }, [](TiffBuilder& b) { b.add(kPredictor, kShort, {2}); });
     }},
    {"Palette16kDeflateStrips",
     [] {
       return stripsOf(16384, 16384, {8}, 3, 8, 16, [](uint32_t rows) { return encodeDeflateZeros(size_t{16384} * rows); },
                       [](TiffBuilder& b) { b.add(kColorMap, kShort, grayMap(256)); });
     }},
    // CMYK, one plane a sample, each plane one PackBits strip: 16384 and
    // 8192 pixels a side.
    {"PlanarCmyk16kPackBits", [] { return planarCmykPackBits(16384); }},
    {"PlanarCmyk8kPackBits", [] { return planarCmykPackBits(8192); }},
    {"LzwClearCodes",
     [] {
       std::vector<uint8_t> data;
       uint64_t acc = 0;
       unsigned bits = 0;
       while (data.size() < kBudget - 4096) {
         acc = (acc << 9) | 256;
         bits += 9;
         while (bits >= 8) {
           data.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
           bits -= 8;
         }
       }
       return oneStrip(4096, 4096, {8}, 1, 5, data);
     }},
};

// Decoded in bands into the resampler for a 256 x 256 thumbnail on two
// workers, as the program does; the canvas rows are made, not written.
void BM_HostileStreamed(benchmark::State& state, const Hostile* h) {
  const std::vector<uint8_t> file = h->make();
  for (auto _ : state) {
    auto canvas = ostrel::thumbnailer::composeCanvas(file, 256, 256, {255, 255, 255, 255}, 2);
    benchmark::DoNotOptimize(canvas);
    state.SetLabel(canvas ? "composed" : "refused: " + canvas.error().message);
  }
}

void BM_Hostile(benchmark::State& state, const Hostile* h) {
  const std::vector<uint8_t> file = h->make();
  for (auto _ : state) {
    auto image = ostrel::tiff::Decode(file);
    benchmark::DoNotOptimize(image);
    state.SetLabel(image ? "decoded" : "refused: " + image.error().message);
  }
  state.counters["file_MiB"] = double(file.size()) / (1 << 20);
}

// The floor for the largest raster: allocating 256 MiB with the decoder's
// huge-page advice and writing every byte once, with no decoding at all.
// Where the machine hands out fresh memory slowly, this is most of what the
// largest rasters cost.
void BM_TouchLargestRaster(benchmark::State& state) {
  constexpr size_t kBytes = size_t{1} << 28;
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kBytes]);
    ostrel::adviseHugePages(bytes.get(), kBytes);
    std::memset(bytes.get(), 1, kBytes);
    benchmark::DoNotOptimize(bytes.get());
  }
}
BENCHMARK(BM_TouchLargestRaster)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

[[maybe_unused]] const bool registered = [] {
  for (const Hostile& h : kFiles) {
    benchmark::RegisterBenchmark(h.name, BM_Hostile, &h)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark((std::string(h.name) + "/streamed").c_str(), BM_HostileStreamed, &h)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
  }
  return true;
}();

// Writes each preview whose name contains `filter` into `dir` as a
// single-stream document, NAME.ostrel, for timing whole runs of the program.
int writeDocuments(const std::string& dir, const char* filter) {
  for (const Hostile& h : kFiles) {
    if (std::strstr(h.name, filter) == nullptr) continue;
    const std::vector<uint8_t> preview = h.make();
    if (preview.size() > kBudget) {
      std::fprintf(stderr, "%s: preview of %zu bytes is larger than a record\n", h.name, preview.size());
      return 1;
    }
    const std::vector<uint8_t> document = makeDocument(preview, {255, 255, 255, 255});
    const std::string path = dir + "/" + h.name + ".ostrel";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(document.data(), 1, document.size(), f) == document.size();
    if ((f != nullptr && std::fclose(f) != 0) || !written) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace

// `--documents=DIR [FILTER]` writes the previews as documents instead of
// timing them; anything else goes to Google Benchmark.
int main(int argc, char** argv) {
  constexpr std::string_view kDocuments = "--documents=";
  if (argc >= 2 && std::string_view(argv[1]).starts_with(kDocuments)) {
    return writeDocuments(std::string(argv[1] + kDocuments.size()), argc >= 3 ? argv[2] : "");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
