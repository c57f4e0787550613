#include "thumbnailer/image_utils.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/check.hpp"
#include "base/checked.hpp"
#include "base/limits.hpp"
#include "base/parallel.hpp"
#include "raster/resample.hpp"
#include "tiff/decoder.hpp"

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
                                   .maxDecodedBytes = kMaxDecodedBytes};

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
        bandRows_(bandRows),
        capacity_(pass != nullptr ? std::max(bandRows, std::min(static_cast<uint32_t>(pass->blockRows()), shape.height))
                                  : bandRows),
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
    if (pass_ != nullptr && !pass_->consume(worker, run.top, band)) misfit_ = true;
    run.rows = 0;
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
  uint32_t bandRows_;
  uint32_t capacity_;
  uint32_t height_;  // the preview's
  std::vector<raster::Image> bands_;
  std::vector<Run> runs_;
  std::atomic<bool> misfit_{false};
};

// Rough nanoseconds, on one core, of making and encoding the canvas's rows
// besides the scaling (background, compositing, row filters, Deflate).
uint64_t canvasWork(int64_t width, int64_t height) {
  return WorkFrom(static_cast<double>(width) * static_cast<double>(height) * 10);
}

uint64_t addWork(uint64_t a, uint64_t b) { return checkedAdd(a, b).value_or(UINT64_MAX); }

// Decodes every band into `pass` (or nowhere) on `workers` threads; every
// failure, a band buffer that cannot be allocated included, is
// undecodable().
Result<void> decodeBands(const tiff::Decoder& decoder, raster::HorizontalPass* pass,
                         unsigned workers) {
  auto decoded = guardAllocation([&]() -> Result<void> {
    PassSink sink(pass, decoder.shape(), decoder.bandRows(), decoder.threadsFor(workers));
    OSTREL_TRY(decoder.decode(sink, workers));
    sink.flushAll();
    if (sink.misfit()) return fail("band out of line");
    return {};
  });
  if (!decoded) return undecodable();
  return {};
}

// Every failure of a preview drawn unchanged, in order of precedence: the
// decoding, then the plan, then memory.
Result<ComposedCanvas> composeUnchanged(std::span<const uint8_t> data,
                                        const Result<raster::CanvasPlan>& plan, uint64_t decodeWork,
                                        unsigned workers, uint64_t minThreadWork) {
  OSTREL_ASSIGN_OR_RETURN(raster::Image decoded,
                          decodeImageData(data, ThreadsForWork(decodeWork, workers, minThreadWork)));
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
  // width * height > limit, without forming the product.
  if (width > static_cast<int64_t>(kMaxCanvasPixels) / height) {
    return fail(ErrorKind::TooLarge, "canvas of " + std::to_string(width) + "x" +
                                         std::to_string(height) + " pixels exceeds the limit of " +
                                         std::to_string(kMaxCanvasPixels) + " pixels");
  }
  // Within the limit each side fits 32 bits, and so does the fit within it.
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
  if (shape.empty() || fit.unchanged) return composeUnchanged(data, plan, decoder->work(), workers, minThreadWork);
  const raster::ScaleWork scaling = raster::ScalingWork(shape.kind, shape.height, fit);
  const unsigned decoders = ThreadsForWork(addWork(decoder->work(), scaling.horizontal), workers, minThreadWork);
  const unsigned drawers =
      ThreadsForWork(addWork(scaling.vertical, canvasWork(width, height)), workers, minThreadWork);

  // A preview that does not decode is reported before the plan's failure.
  if (!plan) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(plan.error());
  }
  auto pass = raster::HorizontalPass::make(shape.kind, shape.width, shape.height, fit,
                                           resampleOptions(decoder->threadsFor(decoders)));
  if (!pass) {
    OSTREL_TRY(decodeBands(*decoder, nullptr, decoders));
    return std::unexpected(std::move(pass).error());
  }
  OSTREL_TRY(decodeBands(*decoder, &*pass, decoders));
  OSTREL_ASSIGN_OR_RETURN(raster::CanvasRows rows, raster::CanvasRows::make(std::move(*pass), *plan, drawers));
  return ComposedCanvas{nullptr, std::move(rows)};
}

}  // namespace ostrel::thumbnailer
