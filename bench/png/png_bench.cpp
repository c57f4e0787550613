// Our PNG writer (over a canvas held whole, through the WritePng oracle)
// against libpng's default writer (level 6, all filters) on
// the same canvas: a smooth picture with light noise, flat margins and a few
// solid shapes, like a thumbnail of a document preview. Then a small preview
// enlarged onto a large canvas and written, the canvas composed whole or
// row by row as the writer asks for it; run one of those alone
// (--benchmark_filter) to read its peak_rss_MiB as its own.
#include <benchmark/benchmark.h>
#include <png.h>

#include <sys/resource.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <map>
#include <vector>

#include "base/parallel.hpp"
#include "png/png_writer.hpp"
#include "png/row_filter.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"

namespace ostrel::png {
namespace {

raster::Image makeCanvas(uint32_t size) {
  raster::Image img;
  img.kind = raster::Kind::Rgba8Premul;
  img.width = size;
  img.height = size;
  img.pix8.resize(size_t{size} * size * 4);
  uint32_t state = 0x9E3779B9u;
  const double k = 6.283185307179586 / size;
  // The picture fills the middle three quarters of the rows; the rest is a
  // flat background, as when a wide preview is centred on a square canvas.
  const uint32_t top = size / 8, bottom = size - size / 8;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* p = &img.pix8[(size_t{y} * size + x) * 4];
      p[3] = 255;
      if (y < top || y >= bottom) {
        p[0] = 240, p[1] = 240, p[2] = 236;
        continue;
      }
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int n = static_cast<int>(state & 7) - 3;
      // Solid shapes: a box and a disc.
      const uint32_t dx = x > size / 3 ? x - size / 3 : size / 3 - x;
      const uint32_t dy = y > size / 2 ? y - size / 2 : size / 2 - y;
      if (x > size * 3 / 5 && x < size * 4 / 5 && y > size / 4 && y < size / 2) {
        p[0] = 30, p[1] = 60, p[2] = 150;
        continue;
      }
      if (uint64_t{dx} * dx + uint64_t{dy} * dy < uint64_t{size} * size / 64) {
        p[0] = 210, p[1] = 40, p[2] = 40;
        continue;
      }
      const double r = 128 + 90 * std::sin(x * k * 1.5 + y * k * 0.5);
      const double g = 128 + 80 * std::cos(y * k * 1.2 - x * k * 0.3);
      const double b = 100 + 60 * std::sin((x + y) * k);
      p[0] = static_cast<uint8_t>(std::lround(r) + n);
      p[1] = static_cast<uint8_t>(std::lround(g) + n);
      p[2] = static_cast<uint8_t>(std::lround(b) - n);
    }
  }
  return img;
}

const raster::Image& canvas(uint32_t size) {
  static std::map<uint32_t, raster::Image> cache;
  auto it = cache.find(size);
  if (it == cache.end()) it = cache.emplace(size, makeCanvas(size)).first;
  return it->second;
}

class CountingSink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  void clear() { bytes_.clear(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

void runOurs(benchmark::State& state, unsigned threads) {
  const auto& img = canvas(static_cast<uint32_t>(state.range(0)));
  CountingSink sink;
  for (auto _ : state) {
    sink.clear();
    if (!oracle::WritePng(img, sink, threads)) state.SkipWithError("WritePng failed");
  }
  state.counters["png_bytes"] = static_cast<double>(sink.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.pix8.size()));
}

void BM_Ours(benchmark::State& state) { runOurs(state, ostrel::MachineWorkers()); }
void BM_OursOneThread(benchmark::State& state) { runOurs(state, 1); }

// libpng with its defaults (level 6, adaptive filtering over all five
// filters), stripping the canvas's alpha byte as it goes.
size_t writeWithLibpng(const raster::Image& img, std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t y = 0; y < img.height; ++y) {
    png_write_row(png, img.pix8.data() + size_t{y} * img.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

void BM_Libpng(benchmark::State& state) {
  const auto& img = canvas(static_cast<uint32_t>(state.range(0)));
  std::vector<uint8_t> out;
  size_t size = 0;
  for (auto _ : state) {
    size = writeWithLibpng(img, out);
    if (size == 0) state.SkipWithError("libpng failed");
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.pix8.size()));
}

// The filter step alone: choosing and writing the filter for one RGB row.
void BM_FilterRow(benchmark::State& state) {
  const size_t width = static_cast<size_t>(state.range(0));
  const auto& img = canvas(static_cast<uint32_t>(width));
  const size_t rowBytes = width * 3;
  std::vector<uint8_t> prior(3 + rowBytes, 0), row(3 + rowBytes, 0);
  for (size_t x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      prior[3 + 3 * x + c] = img.pix8[(width * (width / 2) + x) * 4 + c];
      row[3 + 3 * x + c] = img.pix8[(width * (width / 2 + 1) + x) * 4 + c];
    }
  }
  std::vector<uint8_t> scratch(kFilterScratchRows * rowBytes), out(1 + rowBytes);
  for (auto _ : state) {
    filterRow(row.data() + 3, prior.data() + 3, rowBytes, 3, scratch.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rowBytes));
}

// Counts the bytes and keeps none, so that only the pipeline's memory shows.
class DiscardingSink final : public ByteSink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override {
    size += bytes.size();
    return {};
  }
  size_t size = 0;
};

// A 320 x 200 opaque preview with smooth shading, fitted into a size x size
// canvas (16384 x 10240 at 16384) on a grey background.
struct Upscale {
  raster::Image preview;
  raster::Fit fit;
  raster::CanvasPlan at;
  raster::ResampleOptions options;

  explicit Upscale(int64_t size) {
    preview.kind = raster::Kind::Rgba8Premul;
    preview.width = 320;
    preview.height = 200;
    preview.pix8.resize(320 * 200 * 4);
    for (size_t i = 0; i < preview.pix8.size(); i += 4) {
      const size_t x = i / 4 % 320, y = i / 4 / 320;
      preview.pix8[i] = static_cast<uint8_t>(x * 255 / 319);
      preview.pix8[i + 1] = static_cast<uint8_t>(y * 255 / 199);
      preview.pix8[i + 2] = static_cast<uint8_t>((x + y) % 256);
      preview.pix8[i + 3] = 255;
    }
    fit = raster::FitInto(320, 200, static_cast<uint64_t>(size), static_cast<uint64_t>(size));
    at = raster::CentredPlan(static_cast<uint32_t>(size), static_cast<uint32_t>(size), fit,
                             {128, 128, 128, 255});
    options.threads = MachineWorkers();
  }
};

// Runs write(upscale, sink), true when it succeeds, once per iteration.
template <typename Write>
void runUpscale(benchmark::State& state, Write write) {
  const Upscale u(state.range(0));
  DiscardingSink sink;
  for (auto _ : state) {
    sink.size = 0;
    if (!write(u, sink)) state.SkipWithError("pipeline failed");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["png_bytes"] = static_cast<double>(sink.size);
}

void BM_UpscaleWhole(benchmark::State& state) {
  runUpscale(state, [](const Upscale& u, ByteSink& sink) {
    auto canvas = oracle::MakeCanvas(u.at.width, u.at.height, u.at.background);
    auto scaled = oracle::Resample(u.preview, u.fit, u.options);
    return canvas && scaled && oracle::DrawOver(*canvas, *scaled, u.at.x, u.at.y) &&
           oracle::WritePng(*canvas, sink, u.options.threads);
  });
}

void BM_UpscaleStreamed(benchmark::State& state) {
  runUpscale(state, [](const Upscale& u, ByteSink& sink) {
    auto pass = raster::HorizontalPass::make(u.preview.kind, 320, 200, u.fit, u.options);
    if (!pass || !pass->consume(0, 0, u.preview)) return false;
    auto rows = raster::CanvasRows::make(std::move(*pass), u.at, u.options.threads);
    return rows && WritePng(*rows, sink, u.options.threads);
  });
}

BENCHMARK(BM_Ours)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursOneThread)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Libpng)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterRow)->Arg(1024)->Arg(4096);
BENCHMARK(BM_UpscaleWhole)->Arg(16384)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UpscaleStreamed)->Arg(16384)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::png
