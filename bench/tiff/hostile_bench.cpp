// Previews built to cost as much as a 50 MiB file can: the largest raster
// the limits allow, the most blocks, the most JPEG scans. Each must decode
// (or be refused) in well under a second.
//
//   bench/tiff/tiff_hostile_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "tiff/decoder.hpp"

namespace {

using namespace ostrel::testing;

constexpr size_t kBudget = 52428800;  // the largest preview a document may hold

std::vector<uint8_t> zlibZeros(size_t size) {
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(1 << 16);
  size_t left = size;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A flat gray JPEG; with `scans`, the progressive script: DC, then one scan
// per AC coefficient, up to that many scans in all.
JpegStreams grayJpeg(uint32_t width, uint32_t height, bool abbreviated, int scans = 0) {
  JpegParams params;
  params.width = width;
  params.height = height;
  params.components = 1;
  params.inColor = JCS_GRAYSCALE;
  params.jpegColor = JCS_GRAYSCALE;
  params.abbreviated = abbreviated;
  params.pixels.assign(size_t{width} * height, 128);
  if (scans > 0) {
    params.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64 && static_cast<int>(params.scans.size()) < scans; ++k) {
      params.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 0});
    }
  }
  return encodeJpeg(params);
}

// As many strips of `block` as fit in the budget, each its own copy.
std::vector<uint8_t> manyStrips(const std::vector<uint8_t>& block, uint32_t width, uint32_t rowsPerStrip,
                                uint32_t compression, const std::vector<uint8_t>& tables = {}) {
  const size_t perBlock = block.size() + 8;  // data, one LONG offset, one LONG count
  const size_t count = (kBudget - 4096) / perBlock;
  TiffBuilder b;
  b.add(kImageWidth, kLong, {width})
      .add(kImageLength, kLong, {static_cast<uint32_t>(count * rowsPerStrip)})
      .add(kBitsPerSample, kShort, {8})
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

const Hostile kFiles[] = {
    // 16384 x 16384 RGB, the largest raster the limits allow (1 GiB as RGBA),
    // from one Deflate strip of zeros under a megabyte.
    {"LargestRasterFromDeflate",
     [] {
       TiffBuilder b;
       b.add(kImageWidth, kLong, {16384}).add(kImageLength, kLong, {16384});
       b.add(kBitsPerSample, kShort, {8, 8, 8}).add(kPhotometric, kShort, {2}).add(kCompression, kShort, {8});
       return b.strips({zlibZeros(size_t{16384} * 16384 * 3)}).build();
     }},
    // The same raster declared with one byte of data: refused after the
    // raster is allocated.
    {"LargestRasterNoData",
     [] {
       TiffBuilder b;
       b.add(kImageWidth, kLong, {16384}).add(kImageLength, kLong, {16384});
       b.add(kBitsPerSample, kShort, {8, 8, 8}).add(kPhotometric, kShort, {2}).add(kCompression, kShort, {8});
       return b.strips({{0x78}}).build();
     }},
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
    // As many 8 x 8 JPEG strips, tables shared through JPEGTables.
    {"ManyJpegStrips",
     [] {
       const JpegStreams j = grayJpeg(8, 8, true);
       return manyStrips(j.image, 8, 8, 7, j.tables);
     }},
    // One 8192 x 8192 progressive JPEG strip with the most scans allowed,
    // every AC scan one run of end-of-blocks over the whole image.
    {"JpegManyScans",
     [] {
       const JpegStreams j = grayJpeg(8192, 8192, false, 64);
       TiffBuilder b;
       b.add(kImageWidth, kLong, {8192}).add(kImageLength, kLong, {8192});
       b.add(kBitsPerSample, kShort, {8}).add(kPhotometric, kShort, {1}).add(kCompression, kShort, {7});
       return b.strips({j.image}).build();
     }},
    // One LZW strip of nothing but Clear codes, 50 MiB of them.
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
       TiffBuilder b;
       b.add(kImageWidth, kLong, {4096}).add(kImageLength, kLong, {4096});
       b.add(kBitsPerSample, kShort, {8}).add(kPhotometric, kShort, {1}).add(kCompression, kShort, {5});
       return b.strips({data}).build();
     }},
};

void BM_Hostile(benchmark::State& state, const Hostile* h) {
  const std::vector<uint8_t> file = h->make();
  for (auto _ : state) {
    auto image = ostrel::tiff::Decode(file);
    benchmark::DoNotOptimize(image);
    state.SetLabel(image ? "decoded" : "refused: " + image.error().message);
  }
  state.counters["file_MiB"] = double(file.size()) / (1 << 20);
}

[[maybe_unused]] const bool registered = [] {
  for (const Hostile& h : kFiles) {
    benchmark::RegisterBenchmark(h.name, BM_Hostile, &h)->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
