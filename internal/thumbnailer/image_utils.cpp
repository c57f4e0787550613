#include "thumbnailer/image_utils.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/parallel.hpp"
#include "raster/image.hpp"
#include "raster/resample.hpp"
#include "raster/stream.hpp"
#include "tiff/decoder.hpp"
#include "tiff/limits.hpp"

namespace ostrel::thumbnailer {

namespace {

raster::ResampleOptions resampleOptions(unsigned workers) {
  raster::ResampleOptions options;
  options.threads = workers;
  // The intermediate holds the preview's rows at the scaled width.
  options.maxIntermediatePixels = kMaxRasterPixels + kMaxCanvasPixels;
  return options;
}

// The one sentence for a preview that does not decode; the decoder's own
// reason is for tests.
std::unexpected<Error> undecodable() { return fail("unexpected EOF"); }

// A preview decoded whole is bounded by the bytes of its raster; one decoded
// in bands holds no raster, and only its pixels and the work of decoding it
// bound it.
constexpr tiff::Limits kWholeLimits{};
constexpr tiff::Limits kBandLimits{.maxPixels = kMaxRasterPixels,
                                   .maxRasterBytes = UINT64_MAX,
                                   .maxDecodedBytes = kMaxDecodedBytes,
                                   .maxStoredRowBytes = kMaxDecodedBytes};

// A second thread for the horizontal pass where the decoder can use only
// one (a page stored as one strip): the decoding thread hands a finished
// band to the helper when the helper is idle, and filters it itself
// otherwise, so the two share the pass, which is most of the work, and
// neither ever waits for the other. Which thread filters a band changes
// nothing in the intermediate.
class PassHelper {
 public:
  // `spare` is a band raster as large as the sink's; the helper filters as
  // pass worker `worker`.
  PassHelper(raster::HorizontalPass& pass, raster::Image spare, unsigned worker)
      : pass_(pass), band_(std::move(spare)), worker_(worker) {}

  // When the helper is idle, gives it `band`, image rows from `top`, and
  // leaves a free band raster of the same capacity in its place; otherwise
  // returns false and `band` stays the caller's.
  bool offer(raster::Image& band, uint32_t top) {
    {
      std::lock_guard lock(mutex_);
      if (busy_) return false;
      std::swap(band, band_);
      top_ = top;
      busy_ = true;
    }
    wake_.notify_one();
    return true;
  }

  // Filters what it is offered until finish(); what was offered before
  // finish() is filtered too. Run it on the helper thread, or after the
  // decoding where that thread could not start.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return busy_ || finished_; });
      if (!busy_) return;
      lock.unlock();
      const bool taken = pass_.consume(worker_, top_, band_).has_value();
      lock.lock();
      if (!taken) misfit_ = true;
      busy_ = false;
    }
  }

  // No more offers come.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
  }

  // A band the pass did not take; read once run() has returned.
  bool misfit() const { return misfit_; }

 private:
  raster::HorizontalPass& pass_;
  raster::Image band_;  // the band offered, or a free one
  const unsigned worker_;
  uint32_t top_ = 0;
  bool busy_ = false;
  bool finished_ = false;
  bool misfit_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Bytes of rows that the band rasters of a pass (every worker's, and a
// helper's) gather together, at most: beyond the decoder's own bands, a
// very wide preview's rows are not gathered into blocks of the pass.
constexpr uint64_t kGatherBytes = uint64_t{8} << 20;

// Rows a band raster holds: the decoder's bands, or, into a pass, runs of
// up to a block of the pass where `rasters` of them fit kGatherBytes.
uint32_t bandCapacity(const raster::HorizontalPass* pass, const raster::Image& shape, uint32_t bandRows,
                      unsigned rasters) {
  if (pass == nullptr) return bandRows;
  const uint64_t rowBytes = uint64_t{shape.samplesPerRow()} * (raster::isSixteenBit(shape.kind) ? 2 : 1);
  const uint64_t fit = kGatherBytes / std::max<uint64_t>(rowBytes * rasters, 1);
  const uint64_t rows = std::min<uint64_t>({pass->blockRows(), shape.height, fit});
  return std::max(bandRows, static_cast<uint32_t>(rows));
}

// Hands decoded bands to the horizontal pass, or, without one, drops them
// (to learn whether the preview decodes). The pass filters rows a block of
// lanes at a time (blockRows(), 4 to 32 rows), so bands shorter than a
// block (strips of a row or a few) are gathered per worker into runs of up
// to a block first, within kGatherBytes: a pass over each one-row strip
// would fill one lane of every block and cost as much as a full block. A
// run no longer than a block stays in cache between the decoder and the
// pass. Each worker's band raster is allocated up front, so that taking a
// band allocates nothing. `rasters` counts them with a helper's.
class PassSink final : public tiff::BandSink {
 public:
  PassSink(raster::HorizontalPass* pass, const raster::Image& shape, uint32_t bandRows,
           unsigned workers, unsigned rasters)
      : pass_(pass),
        shape_(shape),
        bandRows_(bandRows),
        capacity_(bandCapacity(pass, shape, bandRows, rasters)),
        height_(shape.height),
        bands_(workers, shape),
        runs_(workers) {
    for (raster::Image& band : bands_) {
      band.height = capacity_;
      band.allocatePixels();
    }
  }

  uint32_t maxRows() const override { return bandRows_; }

  Target target(unsigned worker, uint32_t y0, uint32_t rows) override {
    OSTREL_DCHECK(worker < runs_.size() && rows >= 1 && rows <= bandRows_ &&
                  uint64_t{y0} + rows <= height_);
    Run& run = runs_[worker];
    if (run.rows != 0 && (y0 != run.top + run.rows || run.rows + rows > capacity_)) flush(worker);
    if (run.rows == 0) run.top = y0;
    // Within the capacity reserved above: no allocation.
    setRows(bands_[worker], run.rows + rows);
    return {&bands_[worker], run.top};
  }

  void filled(unsigned worker, [[maybe_unused]] uint32_t y0, uint32_t rows) override {
    Run& run = runs_[worker];
    // The rows target() placed last, which follow the run's.
    OSTREL_DCHECK(y0 == run.top + run.rows && run.rows + rows <= capacity_);
    run.rows += rows;
    if (run.rows + bandRows_ > capacity_) flush(worker);
  }

  // Hands over the rows every worker still holds; call once decoding ended.
  void flushAll() {
    for (unsigned worker = 0; worker < runs_.size(); ++worker) flush(worker);
  }

  // A band the pass did not take, which a correct decoder never gives.
  bool misfit() const { return misfit_; }

  // A band raster like the workers', for a PassHelper.
  raster::Image spareBand() const {
    raster::Image band = shape_;
    band.height = capacity_;
    band.allocatePixels();
    return band;
  }

  // Offers full runs to `helper` before filtering them on their worker.
  void setHelper(PassHelper* helper) { helper_ = helper; }

 private:
  // The rows a worker holds: image rows [top, top + rows).
  struct Run {
    uint32_t top = 0;
    uint32_t rows = 0;
  };

  void flush(unsigned worker) {
    Run& run = runs_[worker];
    if (run.rows == 0) return;
    raster::Image& band = bands_[worker];
    setRows(band, run.rows);
    run.rows = 0;
    if (pass_ == nullptr || (helper_ != nullptr && helper_->offer(band, run.top))) return;
    if (!pass_->consume(worker, run.top, band)) misfit_ = true;
  }

  // Makes `band` hold `rows` rows of its width and kind.
  static void setRows(raster::Image& band, uint32_t rows) {
    band.height = rows;
    const size_t samples = band.samplesPerRow() * rows;
    if (raster::isSixteenBit(band.kind)) {
      band.pix16.resize(samples);
    } else {
      band.pix8.resize(samples);
    }
  }

  raster::HorizontalPass* pass_;
  const raster::Image& shape_;  // kind, width and palette of every band
  uint32_t bandRows_;
  uint32_t capacity_;
  uint32_t height_;  // the preview's
  std::vector<raster::Image> bands_;
  std::vector<Run> runs_;
  std::atomic<bool> misfit_{false};
  PassHelper* helper_ = nullptr;
};

// Rough nanoseconds, on one core, of making and encoding the canvas's rows
// besides the scaling (background, compositing, row filters, Deflate).
uint64_t canvasWork(int64_t width, int64_t height) {
  return WorkFrom(static_cast<double>(width) * static_cast<double>(height) * 10);
}

uint64_t addWork(uint64_t a, uint64_t b) { return checkedAdd(a, b).value_or(UINT64_MAX); }

// The workers of the horizontal pass: the decoder's, or two where the
// decoder takes one thread but the work is worth two, and a PassHelper
// filters on the second.
unsigned passWorkers(const tiff::Decoder& decoder, unsigned workers) {
  const unsigned decoding = decoder.threadsFor(workers);
  return decoding == 1 && workers >= 2 ? 2 : decoding;
}

// Decodes every band into `pass` (or nowhere) on `workers` threads; every
// failure, a band buffer that cannot be allocated included, is
// undecodable().
Result<void> decodeBands(const tiff::Decoder& decoder, raster::HorizontalPass* pass,
                         unsigned workers) {
  auto decoded = guardAllocation([&]() -> Result<void> {
    const unsigned decoding = decoder.threadsFor(workers);
    const bool helped = pass != nullptr && passWorkers(decoder, workers) != decoding;
    PassSink sink(pass, decoder.shape(), decoder.bandRows(), decoding, decoding + (helped ? 1 : 0));
    if (!helped) {
      OSTREL_TRY(decoder.decode(sink, workers));
      sink.flushAll();
    } else {
      PassHelper helper(*pass, sink.spareBand(), decoding);
      sink.setHelper(&helper);
      Result<void> result;
      OSTREL_TRY(parallelFor(2, 2, [&](size_t part, size_t, size_t) {
        if (part == 1) return helper.run();
        // Whatever happens here, or the helper would wait for ever.
        struct Finish {
          PassHelper& helper;
          ~Finish() { helper.finish(); }
        } finish{helper};
        result = decoder.decode(sink, decoding);
        if (result) sink.flushAll();
      }));
      OSTREL_TRY(std::move(result));
      if (helper.misfit()) return fail("band out of line");
    }
    if (sink.misfit()) return fail("band out of line");
    return {};
  });
  if (!decoded) return undecodable();
  return {};
}

// Every failure of a preview drawn unchanged, in order of precedence: the
// decoding (opened with band limits, decoded whole within the raster's),
// then the plan, then memory.
Result<ComposedCanvas> composeUnchanged(const tiff::Decoder& decoder,
                                        const Result<raster::CanvasPlan>& plan, unsigned workers,
                                        uint64_t minThreadWork) {
  auto whole = decoder.decodeImage(kWholeLimits, ThreadsForWork(decoder.work(), workers, minThreadWork));
  if (!whole) return undecodable();
  raster::Image decoded = std::move(*whole);
  if (!plan) return std::unexpected(plan.error());
  auto preview = std::make_unique<raster::Image>(std::move(decoded));
  const unsigned drawers = ThreadsForWork(canvasWork(plan->width, plan->height), workers, minThreadWork);
  OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows, raster::CanvasRows::make(*preview, *plan, drawers));
  return ComposedCanvas{std::move(preview), std::move(rows)};
}

// Every row of `rows`, collected into a canvas on rows.workers() threads.
Result<raster::Image> collect(raster::CanvasRows& rows) {
  raster::Image canvas;
  canvas.kind = raster::Kind::Rgba8Premul;
  canvas.width = rows.width();
  canvas.height = rows.height();
  canvas.allocatePixels();
  const size_t rowBytes = canvas.samplesPerRow();
  OSTREL_TRY(parallelFor(canvas.height, rows.workers(), [&](size_t part, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      rows.row(static_cast<unsigned>(part), static_cast<uint32_t>(y), canvas.pix8.data() + y * rowBytes);
    }
  }));
  return canvas;
}

}  // namespace

Result<raster::Image> decodeImageData(std::span<const uint8_t> data, unsigned workers) {
  if (data.empty()) return undecodable();
  auto image = tiff::Decode(data, kWholeLimits, workers);
  if (!image) return undecodable();
  return std::move(*image);
}

Result<raster::CanvasPlan> planCanvas(int64_t width, int64_t height, const raster::Fit& fit,
                                      raster::Rgba8 background) {
  OSTREL_DCHECK(width >= 1 && height >= 1);
  const auto refuse = [&](const std::string& limit) {
    return fail(ErrorKind::TooLarge, "canvas of " + std::to_string(width) + "x" + std::to_string(height) +
                                         " pixels exceeds the limit of " + limit);
  };
  // width * height > limit, without forming the product. The pixel limit is
  // checked first, so that every box it refused keeps its sentence.
  if (width > static_cast<int64_t>(kMaxCanvasPixels) / height) {
    return refuse(std::to_string(kMaxCanvasPixels) + " pixels");
  }
  if (width > kMaxCanvasSide || height > kMaxCanvasSide) {
    return refuse(std::to_string(kMaxCanvasSide) + " pixels a side");
  }
  // Within the limits each side fits 32 bits, and so does the fit within it.
  return raster::CentredPlan(static_cast<uint32_t>(width), static_cast<uint32_t>(height), fit,
                             background);
}

Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background, unsigned workers) {
  const raster::Fit fit = raster::FitInto(preview.width, preview.height,
                                          static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  OSTREL_ASSIGN_OR_RETURN(const raster::CanvasPlan plan, planCanvas(width, height, fit, background));
  return guardAllocation([&]() -> Result<raster::Image> {
    if (fit.unchanged) {
      OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows, raster::CanvasRows::make(preview, plan, workers));
      return collect(rows);
    }
    OSTREL_ASSIGN_OR_RETURN(raster::HorizontalPass pass,
                            raster::HorizontalPass::make(preview.kind, preview.width, preview.height,
                                                         fit, resampleOptions(1)));
    OSTREL_TRY(pass.consumeRows(0, preview, 0, preview.height));
    OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows,
                            raster::CanvasRows::make(std::move(pass), plan, workers));
    return collect(rows);
  });
}

Result<ComposedCanvas> composeCanvas(std::span<const uint8_t> data, int64_t width, int64_t height,
                                     raster::Rgba8 background, unsigned workers, uint64_t minThreadWork) {
  auto decoder = tiff::Decoder::Open(data, kBandLimits);
  if (!decoder) return undecodable();
  const raster::Image& shape = decoder->shape();
  const raster::Fit fit = raster::FitInto(shape.width, shape.height, static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  const Result<raster::CanvasPlan> plan = planCanvas(width, height, fit, background);
  // Every stage takes the threads its own work is worth: the decoding with
  // the first pass, then the second pass with the PNG writer's pieces.
  if (shape.empty() || fit.unchanged) return composeUnchanged(*decoder, plan, workers, minThreadWork);
  const raster::ScaleWork scaling = raster::ScalingWork(shape.kind, shape.height, fit);
  // A pass whose table each worker weighs again (a very wide preview) costs
  // less CPU on one worker, which also gathers the tallest runs.
  const unsigned decoders =
      raster::WeighsTableAgain(shape.width, fit, resampleOptions(1))
          ? 1
          : ThreadsForWork(addWork(decoder->work(), scaling.horizontal), workers, minThreadWork);
  const unsigned drawers =
      ThreadsForWork(addWork(scaling.vertical, canvasWork(width, height)), workers, minThreadWork);

  // A preview that does not decode is reported before the plan's failure.
  if (!plan) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(plan.error());
  }
  auto pass = raster::HorizontalPass::make(shape.kind, shape.width, shape.height, fit,
                                           resampleOptions(passWorkers(*decoder, decoders)));
  if (!pass) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(std::move(pass).error());
  }
  // A fit without pixels filters nothing: the bands are only decoded.
  OSTREL_TRY(decodeBands(*decoder, fit.width != 0 && fit.height != 0 ? &*pass : nullptr, decoders));
  OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows, raster::CanvasRows::make(std::move(*pass), *plan, drawers));
  return ComposedCanvas{nullptr, std::move(rows)};
}

}  // namespace ostrel::thumbnailer
