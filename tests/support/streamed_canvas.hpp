// The thumbnail canvas made both ways: whole (the oracles MakeCanvas,
// Resample, DrawOver) and streamed (a HorizontalPass fed bands of rows in shuffled
// order from several threads, then CanvasRows).
#pragma once

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "reference/oracles.hpp"

namespace ostrel::raster::testing {

// A preview of dx x dy pixels fitted into a w x h box and drawn at the
// centre, as the pipeline places it, or `offset` away from there.
struct CanvasCase {
  uint32_t dx, dy;
  int64_t w, h;
  int64_t offsetX = 0, offsetY = 0;
};

inline CanvasPlan planOf(const CanvasCase& c, const Fit& fit, Rgba8 background) {
  CanvasPlan plan = CentredPlan(static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h), fit, background);
  plan.x += c.offsetX;
  plan.y += c.offsetY;
  return plan;
}

// The oracle's canvas: MakeCanvas + (Resample unless the fit is unchanged)
// + DrawOver.
inline Image wholeCanvas(const Image& preview, const CanvasPlan& plan) {
  auto canvas = oracle::WholeCanvas(preview, plan);
  if (!canvas) return {};
  return std::move(*canvas);
}

// Rows [y0, y0 + rows) of `image` as a raster of their own.
inline Image bandOf(const Image& image, uint32_t y0, uint32_t rows) {
  Image band;
  band.kind = image.kind;
  band.width = image.width;
  band.height = rows;
  band.palette = image.palette;
  band.paletteSize = image.paletteSize;
  const size_t per = image.samplesPerRow();
  if (isSixteenBit(image.kind)) {
    band.pix16.assign(image.pix16.begin() + y0 * per, image.pix16.begin() + (y0 + rows) * per);
  } else {
    band.pix8.assign(image.pix8.begin() + y0 * per, image.pix8.begin() + (y0 + rows) * per);
  }
  return band;
}

struct Band {
  uint32_t y0;
  Image rows;
};

// The image cut into bands of 1 to 2 * blockRows + 3 rows, shuffled.
inline std::vector<Band> shuffledBands(const Image& image, size_t blockRows, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Band> bands;
  for (uint32_t y = 0; y < image.height;) {
    const auto rows = std::min<uint32_t>(image.height - y, 1 + rng() % (2 * blockRows + 3));
    bands.push_back({y, bandOf(image, y, rows)});
    y += rows;
  }
  std::shuffle(bands.begin(), bands.end(), rng);
  return bands;
}

// Consumes the bands on `threads` threads at once, thread t taking bands t,
// t + threads, ... as worker t. False when any consume failed.
inline bool consumeOnThreads(HorizontalPass& pass, const std::vector<Band>& bands,
                             unsigned threads) {
  std::vector<char> ok(threads, 1);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (size_t i = t; i < bands.size(); i += threads) {
        if (!pass.consume(t, bands[i].y0, bands[i].rows)) ok[t] = 0;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
}

// A pass over every row of `preview`, fed in shuffled bands from
// options.threads threads.
inline Result<HorizontalPass> passOver(const Image& preview, const Fit& fit,
                                       const ResampleOptions& options, uint32_t seed) {
  OSTREL_ASSIGN_OR_RETURN(HorizontalPass pass,
                   HorizontalPass::make(preview.kind, preview.width, preview.height, fit, options));
  if (!consumeOnThreads(pass, shuffledBands(preview, pass.blockRows(), seed), options.threads)) {
    return fail("a band was refused");
  }
  return pass;
}

// The streamed canvas: CanvasRows over a pass fed as passOver feeds it, or
// over the preview itself when the fit is unchanged.
inline Result<CanvasRows> streamedCanvas(const Image& preview, const CanvasPlan& plan,
                                         unsigned threads, uint32_t seed) {
  const Fit& fit = plan.fit;
  if (fit.unchanged) return CanvasRows::make(preview, plan, threads);
  ResampleOptions options;
  options.threads = threads;
  OSTREL_ASSIGN_OR_RETURN(HorizontalPass pass, passOver(preview, fit, options, seed));
  return CanvasRows::make(std::move(pass), plan, threads);
}

// Every row of `source`, asked for by `threads` threads at once, thread t
// taking rows t, t + threads, ... as worker t.
inline std::vector<uint8_t> allRows(RowSource& source, unsigned threads) {
  const size_t rowBytes = size_t{source.width()} * 4;
  std::vector<uint8_t> pixels(rowBytes * source.height());
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (uint32_t y = t; y < source.height(); y += threads) {
        source.row(t, y, pixels.data() + y * rowBytes);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return pixels;
}

}  // namespace ostrel::raster::testing
