/*
 * Scales a whole preview by two routes meant to give the same bytes. Resample feeds bands of rows
 * to a HorizontalPass from several threads, and ScaledImage then finishes that pass and collects
 * the output rows. ResampleReference runs the filter in plain loops on one thread, first across
 * into an intermediate, then down into the output. Both routes choose 8-bit or 16-bit samples
 * through worksAtEightBits.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/parallel.hpp"
#include "raster/image.hpp"
#include "raster/pixels.hpp"
#include "raster/resample.hpp"
#include "raster/weights.hpp"
#include "reference/oracles.hpp"

namespace ostrel::oracle {

using raster::Fit;
using raster::Image;

namespace {

// The raster Resample returns for a preview with pixels: fit-sized, its
// pixels allocated when it has any.
Image makeOutput(const Image& image, const Fit& fit) {
  Image out;
  out.kind = raster::scaledKind(image.kind);
  if (image.empty()) return out;
  // The size is set before the second empty test, so a 10 x 0 fit still reports its width of 10.
  // The casts rely on the caller having refused sides above UINT32_MAX.
  out.width = static_cast<uint32_t>(fit.width);
  out.height = static_cast<uint32_t>(fit.height);
  if (out.empty()) return out;
  out.allocatePixels();
  return out;
}

template <typename Sample>
Sample* pixelsOf(Image& image) {
  if constexpr (sizeof(Sample) == 1) {
    return image.pix8.data();
  } else {
    return image.pix16.data();
  }
}

template <typename Sample>
Result<void> collectRows(raster::ScaledRows& rows, unsigned threads, Image& out) {
  const size_t rowLen = out.samplesPerRow();
  // Each part writes only its own rows of out, so the threads need no lock. The part number serves
  // as the worker number, which is why finish and this loop must be given the same thread count.
  return parallelFor(out.height, threads, [&](size_t part, size_t k0, size_t k1) {
    for (size_t k = k0; k < k1; ++k) rows.row(static_cast<unsigned>(part), k, pixelsOf<Sample>(out) + k * rowLen);
  });
}

}  // namespace

Result<Image> ScaledImage(raster::HorizontalPass pass, unsigned threads) {
  threads = std::max(threads, 1u);
  return guardAllocation([&]() -> Result<Image> {
    // Finishing consumes the pass and fails if some preview rows were never fed to it.
    OSTREL_ASSIGN_OR_RETURN(raster::ScaledRows rows, std::move(pass).finish(threads));
    Image out;
    out.kind = rows.kind();
    out.width = rows.width();
    out.height = rows.height();
    if (out.empty()) return out;
    out.allocatePixels();
    OSTREL_TRY(raster::worksAtEightBits(out.kind) ? collectRows<uint8_t>(rows, threads, out)
                                                  : collectRows<uint16_t>(rows, threads, out));
    return out;
  });
}

Result<Image> Resample(const Image& image, const Fit& fit, const raster::ResampleOptions& options) {
  OSTREL_TRY(raster::checkImage(image));
  if (fit.width > UINT32_MAX || fit.height > UINT32_MAX) return fail("scaled preview size out of range");
  return guardAllocation([&]() -> Result<Image> {
    const unsigned threads = std::max(options.threads, 1u);
    OSTREL_ASSIGN_OR_RETURN(raster::HorizontalPass pass,
                            raster::HorizontalPass::make(image.kind, image.width, image.height, fit, options));
    // The preview's blocks of rows split between the workers.
    const size_t blocks = (image.height + pass.blockRows() - 1) / pass.blockRows();
    // Bands begin on block boundaries, so no block is split between two workers. With blocks of 32
    // rows, say, a height of 70 rounds up to 3 blocks, and the last band is cut at row 70 instead
    // of 96.
    OSTREL_TRY(parallelFor(blocks, threads, [&](size_t part, size_t b0, size_t b1) -> Result<void> {
      const auto y0 = static_cast<uint32_t>(b0 * pass.blockRows());
      const auto y1 = static_cast<uint32_t>(std::min<size_t>(b1 * pass.blockRows(), image.height));
      return pass.consumeRows(static_cast<unsigned>(part), image, y0, y1 - y0);
    }));
    // The pass may be moved only here, once parallelFor has returned and no worker is still
    // feeding it.
    return ScaledImage(std::move(pass), threads);
  });
}

namespace {

// Overloads on the output pointer let referenceInto load either precision with the same call.
void loadRow(const Image& image, size_t y, size_t x, size_t count, uint8_t* out) {
  raster::loadRow8(image, y, x, count, out);
}
void loadRow(const Image& image, size_t y, size_t x, size_t count, uint16_t* out) {
  raster::loadRow16(image, y, x, count, out);
}

// Needs a preview with pixels and an out already allocated at the fit's size; ResampleReference
// ensures both. Sample also selects the precision, so weights, rounding and clamping agree with
// the buffers.
template <typename Sample>
Result<void> referenceInto(const Image& image, const Fit& fit, Image& out) {
  const raster::Precision& precision = sizeof(Sample) == 1 ? raster::kPrecision8 : raster::kPrecision16;
  const size_t chans = raster::workingChannels(image.kind);
  const size_t dx = image.width, dy = image.height, ow = out.width, oh = out.height;
  OSTREL_ASSIGN_OR_RETURN(const raster::Axis across, raster::makeAxis(fit.scale, dx, ow));
  OSTREL_ASSIGN_OR_RETURN(const raster::Axis down, raster::makeAxis(fit.scale, dy, oh));

  std::vector<Sample> src(dx * dy * chans);
  for (size_t y = 0; y < dy; ++y) loadRow(image, y, 0, dx, src.data() + y * dx * chans);

  // Adds half a unit before shifting, so halves round up: acc 40 with shift 4 gives 48 >> 4 = 3.
  // Weights are signed, so a sum can leave the sample range: -40 gives -2, which is clamped to 0.
  // The shift must be at least 1.
  auto round = [&](int64_t acc, int shift) {
    const int64_t v = (acc + (int64_t{1} << (shift - 1))) >> shift;
    return static_cast<Sample>(std::clamp<int64_t>(v, 0, precision.maxSample));
  };

  // Output width by preview height. Values are rounded to Sample here and again after the second
  // pass, so keeping more precision in between would change the bytes.
  std::vector<Sample> inter(dy * ow * chans);
  std::vector<int32_t> q(across.taps);
  std::vector<double> w(across.taps);
  for (size_t k = 0; k < ow; ++k) {
    // The weights depend on the output column alone, so one set serves every row; q is refilled
    // for the next column.
    OSTREL_ASSIGN_OR_RETURN(const raster::IndexWeights iw,
                            raster::indexWeights(across, precision, k, q.data(), w.data()));
    for (size_t y = 0; y < dy; ++y) {
      for (size_t c = 0; c < chans; ++c) {
        int64_t acc = 0;
        for (size_t i = 0; i < across.taps; ++i) {
          // The window may start before column 0 or run past the last one. The sum is signed so
          // that a first of -2 survives to the clamp, which reads column 0 for taps -2, -1 and 0.
          const size_t x = raster::clampIndex(iw.first + static_cast<int64_t>(i), dx);
          acc += int64_t{q[i]} * src[(y * dx + x) * chans + c];
        }
        inter[(y * ow + k) * chans + c] = round(acc, iw.shift);
      }
    }
  }

  Sample* dst = pixelsOf<Sample>(out);
  // The two axes can have different tap counts, so the buffers are resized before being reused.
  q.resize(down.taps);
  w.resize(down.taps);
  for (size_t k = 0; k < oh; ++k) {
    OSTREL_ASSIGN_OR_RETURN(const raster::IndexWeights iw,
                            raster::indexWeights(down, precision, k, q.data(), w.data()));
    // Channels never mix in the vertical pass, so a row is treated as one flat run of samples:
    // with 4 channels, pixel 2's channel 1 is x = 9.
    for (size_t x = 0; x < ow * chans; ++x) {
      int64_t acc = 0;
      for (size_t i = 0; i < down.taps; ++i) {
        const size_t y = raster::clampIndex(iw.first + static_cast<int64_t>(i), dy);
        acc += int64_t{q[i]} * inter[y * ow * chans + x];
      }
      dst[k * ow * chans + x] = round(acc, iw.shift);
    }
  }
  return {};
}

}  // namespace

Result<Image> ResampleReference(const Image& image, const Fit& fit) {
  OSTREL_TRY(raster::checkImage(image));
  // Must precede makeOutput, which narrows to 32 bits: a width of 2^32 would turn into 0 and pass
  // for an empty output.
  if (fit.width > UINT32_MAX || fit.height > UINT32_MAX) return fail("scaled preview size out of range");
  return guardAllocation([&]() -> Result<Image> {
    Image out = makeOutput(image, fit);
    if (out.empty()) return out;
    OSTREL_TRY(raster::worksAtEightBits(image.kind) ? referenceInto<uint8_t>(image, fit, out)
                                                    : referenceInto<uint16_t>(image, fit, out));
    return out;
  });
}

}  // namespace ostrel::oracle
