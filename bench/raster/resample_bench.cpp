// Resampler speed per raster kind at reductions of 1.5, 5 and 20, an
// enlargement, and the 4000 x 3000 -> 1024 x 768 reduction on 1 and 2
// threads (the program's passes, collected whole by the Resample oracle);
// then the canvas fill and draw of the oracles MakeCanvas and DrawOver. pillow_resize.py times Pillow on
// the same sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "reference/oracles.hpp"

namespace ostrel::raster {
namespace {

// Smooth gradients with noise, deterministic.
Image sourceImage(Kind kind, uint32_t width, uint32_t height) {
  Image image;
  image.kind = kind;
  image.width = width;
  image.height = height;
  // Widening the first factor to size_t keeps the whole product out of 32-bit arithmetic.
  const size_t samples = size_t{width} * height * channels(kind);
  // The xorshift steps below need a nonzero start, since zero would map to zero for ever. The low
  // five bits give noise from 0 to 31.
  uint32_t state = 12345;
  auto noise = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state & 31;
  };
  if (isSixteenBit(kind)) {
    image.pix16.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      // At most 59999 + 31 * 100 = 63099, so the sum fits 16 bits without wrapping.
      image.pix16[i] = static_cast<uint16_t>((i * 37 % 60000) + noise() * 100);
    }
  } else {
    image.pix8.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      // At most 199 + 31 = 230, which fits a byte and, for Paletted, is a valid index into the 256
      // entries below.
      image.pix8[i] = static_cast<uint8_t>((i / 7 % 200) + noise());
    }
  }
  if (kind == Kind::Paletted) {
    image.paletteSize = 256;
    // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 * 257 = 65535.
    for (uint16_t i = 0; i < 256; ++i) image.palette[i] = {uint16_t(i * 257), 0, 1000, 0xFFFF};
  }
  return image;
}

// dx and dy give the source size, w and h the size passed to FitInto; label becomes part of the
// benchmark's name.
struct Case {
  uint32_t dx, dy;
  uint64_t w, h;
  const char* label;
};

const Case kCases[] = {
    {4000, 3000, 2667, 2000, "reduce1.5"}, {4000, 3000, 800, 600, "reduce5"},
    {4000, 3000, 200, 150, "reduce20"},    {4000, 3000, 1024, 768, "reduce3.9"},
    {800, 600, 2000, 1500, "enlarge2.5"},
};

const struct {
  Kind kind;
  const char* name;
} kKinds[] = {{Kind::Rgba8Premul, "Rgba8"},
              {Kind::Rgba16Premul, "Rgba16"},
              {Kind::Gray8, "Gray8"},
              {Kind::Paletted, "Paletted"}};

void run(benchmark::State& state, Kind kind, Case c, unsigned threads) {
  // Built before the loop, so generating the source is not timed.
  const Image image = sourceImage(kind, c.dx, c.dy);
  const Fit fit = FitInto(c.dx, c.dy, c.w, c.h);
  ResampleOptions options;
  options.threads = threads;
  for (auto _ : state) {
    auto out = oracle::Resample(image, fit, options);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
  // The rate counts source pixels, not output: a 4000 x 3000 case counts 12 million per iteration,
  // whether it is reduced to 2667 x 2000 or to 200 x 150.
  state.counters["Mpix/s"] =
      benchmark::Counter(double(c.dx) * c.dy, benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1000);
}

// Canvas fill and drawing of a scaled preview, the rest of the composition.
void compose(benchmark::State& state, Kind kind, uint32_t size) {
  // Three quarters as tall as the canvas and drawn size / 8 down, so it is centred: at 1024, rows
  // 128 to 895 are covered.
  const Image scaled = sourceImage(kind, size, size * 3 / 4);
  for (auto _ : state) {
    auto canvas = oracle::MakeCanvas(size, size, {255, 255, 255, 255});
    if (!canvas || !oracle::DrawOver(*canvas, scaled, 0, size / 8)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(canvas);
  }
}

void registerAll() {
  for (uint32_t size : {256u, 1024u, 4096u}) {
    for (const auto& k : kKinds) {
      const std::string name = std::string("Compose/") + k.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(name.c_str(), compose, k.kind, size)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const auto& k : kKinds) {
    for (const auto& c : kCases) {
      for (unsigned threads : {1u, 2u}) {
        const std::string name = std::string("Resample/") + k.name + "/" + c.label + "/" +
                                 std::to_string(c.dx) + "x" + std::to_string(c.dy) + "->" +
                                 std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 "/threads:" + std::to_string(threads);
        // Wall-clock time is used because the main thread's CPU time would leave out work done on
        // other threads.
        benchmark::RegisterBenchmark(name.c_str(), run, k.kind, c, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::raster

int main(int argc, char** argv) {
  // Registration has to come before the run, which goes through the benchmarks registered by then.
  ostrel::raster::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
