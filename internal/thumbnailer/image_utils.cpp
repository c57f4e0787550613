#include "thumbnailer/image_utils.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/checked.hpp"
#include "base/limits.hpp"
#include "base/parallel.hpp"
#include "raster/compose.hpp"
#include "raster/resample.hpp"
#include "tiff/decoder.hpp"

namespace ostrel::thumbnailer {

namespace {

raster::ResampleOptions resampleOptions(unsigned workers) {
  raster::ResampleOptions options;
  options.threads = workers;
  options.minParallelWork = raster::kMinParallelWork;
  options.maxOutputPixels = kMaxCanvasPixels;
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

// Hands decoded bands to the horizontal pass, or, without one, drops them
// (to learn whether the preview decodes). The pass filters rows a block of
// lanes at a time (blockRows(), 4 to 32 rows), so bands shorter than a
// block (strips of a row or a few) are gathered per worker into runs of up
// to a block first: a pass over each one-row strip would fill one lane of
// every block and cost as much as a full block. A run no longer than a
// block stays in cache between the decoder and the pass. Each worker's band
// raster is allocated up front, so that taking a band allocates nothing.
class PassSink final : public tiff::BandSink {
 public:
  PassSink(raster::HorizontalPass* pass, const raster::Image& shape, uint32_t bandRows,
           unsigned workers)
      : pass_(pass),
        shape_(shape),
        bandRows_(bandRows),
        capacity_(pass != nullptr ? std::max(bandRows, std::min(static_cast<uint32_t>(pass->blockRows()), shape.height))
                                  : bandRows),
        bands_(workers, shape),
        runs_(workers) {
    for (raster::Image& band : bands_) {
      band.height = capacity_;
      band.allocatePixels();
    }
  }

  uint32_t maxRows() const override { return bandRows_; }

  Target target(unsigned worker, uint32_t y0, uint32_t rows) override {
    Run& run = runs_[worker];
    if (run.rows != 0 && (y0 != run.top + run.rows || run.rows + rows > capacity_)) flush(worker);
    if (run.rows == 0) run.top = y0;
    // Within the capacity reserved above: no allocation.
    setRows(bands_[worker], run.rows + rows);
    return {&bands_[worker], run.top};
  }

  void filled(unsigned worker, uint32_t, uint32_t rows) override {
    Run& run = runs_[worker];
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
    PassSink sink(pass, decoder.shape(), decoder.bandRows(), decoding);
    if (pass == nullptr || passWorkers(decoder, workers) == decoding) {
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

// The preview opened with band limits, decoded whole within the raster's.
Result<ComposedCanvas> composeUnchanged(const tiff::Decoder& decoder, const raster::Placement& at,
                                        unsigned workers, uint64_t minThreadWork) {
  auto whole = decoder.decodeImage(kWholeLimits, ThreadsForWork(decoder.work(), workers, minThreadWork));
  if (!whole) return undecodable();
  raster::Image decoded = std::move(*whole);
  OSTREL_TRY(checkCanvasSize(at.width, at.height));
  auto preview = std::make_unique<raster::Image>(std::move(decoded));
  const unsigned drawers = ThreadsForWork(canvasWork(at.width, at.height), workers, minThreadWork);
  OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows, raster::CanvasRows::make(*preview, at, drawers));
  return ComposedCanvas{std::move(preview), std::move(rows)};
}

}  // namespace

Result<raster::Image> decodeImageData(std::span<const uint8_t> data, unsigned workers) {
  if (data.empty()) return undecodable();
  auto image = tiff::Decode(data, kWholeLimits, workers);
  if (!image) return undecodable();
  return std::move(*image);
}

Result<void> checkCanvasSize(int64_t width, int64_t height) {
  // width * height > limit, without forming the product.
  if (width > static_cast<int64_t>(kMaxCanvasPixels) / height) {
    return fail(ErrorKind::TooLarge, "canvas of " + std::to_string(width) + "x" +
                                         std::to_string(height) + " pixels exceeds the limit of " +
                                         std::to_string(kMaxCanvasPixels) + " pixels");
  }
  return {};
}

Result<raster::Image> resizeImage(const raster::Image& preview, int64_t width, int64_t height,
                                  raster::Rgba8 background, unsigned workers) {
  OSTREL_TRY(checkCanvasSize(width, height));
  background.a = 255;
  OSTREL_ASSIGN_OR_RETURN(raster::Image canvas, raster::MakeCanvas(width, height, background));
  const raster::Fit fit = raster::FitInto(preview.width, preview.height,
                                          static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  // Centred with the odd pixel of margin on the right and at the bottom.
  const int64_t x = (width - static_cast<int64_t>(fit.width)) / 2;
  const int64_t y = (height - static_cast<int64_t>(fit.height)) / 2;
  if (fit.unchanged) {
    OSTREL_TRY(raster::DrawOver(canvas, preview, x, y));
    return canvas;
  }
  OSTREL_ASSIGN_OR_RETURN(const raster::Image scaled,
                          raster::Resample(preview, fit, resampleOptions(workers)));
  OSTREL_TRY(raster::DrawOver(canvas, scaled, x, y));
  return canvas;
}

Result<ComposedCanvas> composeCanvas(std::span<const uint8_t> data, int64_t width, int64_t height,
                                     raster::Rgba8 background, unsigned workers, uint64_t minThreadWork) {
  background.a = 255;
  auto decoder = tiff::Decoder::Open(data, kBandLimits);
  if (!decoder) return undecodable();
  const raster::Image& shape = decoder->shape();
  const raster::Fit fit = raster::FitInto(shape.width, shape.height, static_cast<uint64_t>(width),
                                          static_cast<uint64_t>(height));
  // Centred with the odd pixel of margin on the right and at the bottom.
  const raster::Placement at{width, height, background, (width - static_cast<int64_t>(fit.width)) / 2,
                             (height - static_cast<int64_t>(fit.height)) / 2};
  // Every stage takes the threads its own work is worth: the decoding with
  // the first pass, then the second pass with the PNG writer's pieces.
  if (shape.empty() || fit.unchanged) return composeUnchanged(*decoder, at, workers, minThreadWork);
  const raster::ScaleWork scaling = raster::ScalingWork(shape.kind, shape.height, fit);
  const unsigned decoders = ThreadsForWork(addWork(decoder->work(), scaling.horizontal), workers, minThreadWork);
  const unsigned drawers =
      ThreadsForWork(addWork(scaling.vertical, canvasWork(width, height)), workers, minThreadWork);

  if (auto size = checkCanvasSize(width, height); !size) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(std::move(size).error());
  }
  auto pass = raster::HorizontalPass::make(shape.kind, shape.width, shape.height, fit,
                                           resampleOptions(passWorkers(*decoder, decoders)));
  if (!pass) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(std::move(pass).error());
  }
  OSTREL_TRY(decodeBands(*decoder, &*pass, decoders));
  OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows,
                          raster::CanvasRows::make(std::move(*pass), at, drawers));
  return ComposedCanvas{nullptr, std::move(rows)};
}

}  // namespace ostrel::thumbnailer
