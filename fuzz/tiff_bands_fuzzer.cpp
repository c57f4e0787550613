// The TIFF decoder's band interface, driven directly: a sink of the band
// height the selector picks (BandChoice) checks every call it gets, and the
// whole-raster decode with the same limits is the oracle for the outcome
// and the pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "raster/image.hpp"
#include "selector.hpp"
#include "target.hpp"
#include "tiff/decoder.hpp"
#include "tiff/limits.hpp"

namespace {

using ostrel::fuzz::check;
using ostrel::raster::Image;

// Gives each worker a band raster of its own, filled with a marker so that
// rows the decoder leaves unwritten show against the oracle, and copies
// every band it is told is complete into one raster.
class CheckingSink final : public ostrel::tiff::BandSink {
 public:
  CheckingSink(const Image& shape, uint32_t maxRows, uint32_t bandRows, unsigned threads)
      : shape_(shape),
        maxRows_(maxRows),
        // A row of tiles or of planes comes whole, even past maxRows.
        largestBand_(std::max(maxRows, bandRows)),
        bands_(threads),
        delivered_(shape.height, 0),
        assembled_(shape) {
    assembled_.allocatePixels();
  }

  uint32_t maxRows() const override { return maxRows_; }

  Target target(unsigned worker, uint32_t y0, uint32_t rows) override {
    check(worker < bands_.size() && rows > 0 && rows <= largestBand_);
    check(y0 < shape_.height && rows <= shape_.height - y0);
    Band& band = bands_[worker];
    check(band.rows == 0);  // the last band was handed back whole
    band.image = shape_;
    band.image.height = rows;
    band.image.allocatePixels();
    std::fill(band.image.pix8.begin(), band.image.pix8.end(), uint8_t{0xA5});
    std::fill(band.image.pix16.begin(), band.image.pix16.end(), uint16_t{0xA5A5});
    band.top = y0;
    band.rows = rows;
    return {&band.image, y0};
  }

  void filled(unsigned worker, uint32_t y0, uint32_t rows) override {
    check(worker < bands_.size());
    Band& band = bands_[worker];
    // The next rows of the worker's current target, each delivered once.
    check(rows > 0 && y0 >= band.top && y0 - band.top == band.handed && rows <= band.rows - band.handed);
    for (uint32_t y = y0; y < y0 + rows; ++y) check(delivered_[y]++ == 0);
    const size_t rowSamples = shape_.samplesPerRow();
    const size_t from = (y0 - band.top) * rowSamples, to = size_t{y0} * rowSamples, count = rows * rowSamples;
    if (ostrel::raster::isSixteenBit(shape_.kind)) {
      std::copy_n(band.image.pix16.begin() + from, count, assembled_.pix16.begin() + to);
    } else {
      std::copy_n(band.image.pix8.begin() + from, count, assembled_.pix8.begin() + to);
    }
    band.handed += rows;
    if (band.handed == band.rows) band = Band{};
  }

  bool everyRowOnce() const {
    return std::all_of(delivered_.begin(), delivered_.end(), [](uint8_t n) { return n == 1; });
  }
  const Image& assembled() const { return assembled_; }

 private:
  struct Band {
    Image image;
    uint32_t top = 0, rows = 0, handed = 0;
  };
  const Image& shape_;
  const uint32_t maxRows_;
  const uint32_t largestBand_;
  std::vector<Band> bands_;        // by worker; each touched by its own thread only
  std::vector<uint8_t> delivered_;  // by row; rows are disjoint across workers
  Image assembled_;
};

}  // namespace

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  const auto split = Split<BandChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const BandChoice c = BandChoice::From(split->select);
  tiff::Limits limits = kTiffLimits;
  limits.maxWholeStripBytes = BandChoice::kWholeStripBytes[c.wholeStrip];
  auto decoder = tiff::Decoder::Open(split->rest, limits);
  if (!decoder) return decoder.error().message;
  const Image& shape = decoder->shape();
  if (shape.empty()) return "ok";
  const unsigned threads = decoder->threadsFor(c.workers);
  CheckingSink sink(shape, c.maxRows(), decoder->bandRows(), threads);
  const auto bands = decoder->decode(sink, c.workers);
  const auto whole = decoder->decodeImage(limits, c.workers);
  check(bands.has_value() == whole.has_value());
  if (!bands) {
    check(bands.error().message == whole.error().message);
    return bands.error().message;
  }
  check(sink.everyRowOnce());
  check(sink.assembled().pix8 == whole->pix8 && sink.assembled().pix16 == whole->pix16);
  return "ok";
}
