// Decoding of the TIFF previews that documents carry: the whole raster, or
// rows in bands for a consumer that needs no more than a band at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "raster/image.hpp"
#include "tiff/limits.hpp"

namespace ostrel::tiff {

// Rows of a strip handed over at once when the sink holds less than the
// strip: enough to fill the resampler's lanes several times over, few
// enough that bands stay small however tall the strips. Rows so wide that
// a band of them would pass kStripBandBytes (as raster or as stored) come
// in fewer, down to one stored row.
inline constexpr uint32_t kStripBandRows = 64;
inline constexpr uint64_t kStripBandBytes = uint64_t{1} << 20;

// Where decoded rows go. Its calls come from the worker threads, each with
// its worker number, for disjoint rows; they must not throw.
class BandSink {
 public:
  // Where worker `worker` places image rows [y0, y0 + rows): an image of the
  // preview's kind and width whose pixel row r holds image row top + r, for
  // some top <= y0 with all those rows inside it.
  struct Target {
    raster::Image* image = nullptr;
    uint32_t top = 0;
  };

  virtual ~BandSink() = default;
  // The most rows one target holds. Strips are cut into bands of at most
  // this many rows; a row of tiles, or of planes, always comes whole.
  virtual uint32_t maxRows() const = 0;
  virtual Target target(unsigned worker, uint32_t y0, uint32_t rows) = 0;
  // The rows given by target() are complete.
  virtual void filled(unsigned worker, uint32_t y0, uint32_t rows) = 0;
};

// The first image of a classic TIFF file held in `data` (read in place,
// never modified; it must outlive the decoder), with its tags read and its
// blocks checked.
class Decoder {
 public:
  // Refuses, before anything the size of the image is allocated: any
  // combination of tags outside the supported set, images beyond `limits`,
  // blocks whose data lies outside the file or cannot fill them, and blocks
  // sharing more data than the file holds. Reasons are meant for tests and
  // logs, not for users.
  static Result<Decoder> Open(std::span<const uint8_t> data, const Limits& limits);

  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // Kind, width, height and palette of the image, without pixels. A width
  // or height of 0 means there is nothing to decode.
  const raster::Image& shape() const;

  // The rows a sink's target should hold: a row of tiles or of planes, or
  // for strips of one plane at most kStripBandRows of them (fewer for
  // very wide rows).
  uint32_t bandRows() const;

  // Rough nanoseconds, on one core, of decoding every block: one a byte
  // decoded, a rough mean over the codecs.
  uint64_t work() const;

  // The threads decode() takes of `workers`: no more than there are rows of
  // blocks, since each row of blocks is decoded on one thread.
  unsigned threadsFor(unsigned workers) const;

  // Decodes every block on threadsFor(workers) threads, each band of rows
  // complete (every plane, every tile across) before it is passed to the
  // sink; a single-block image takes one thread. Fails with the reason of
  // the first band in image order that fails, and then the sink's rows are
  // left incomplete; allocation failure is an error too.
  Result<void> decode(BandSink& sink, unsigned workers) const;

  // The whole raster, decoded on up to `workers` threads, within `limits`
  // rather than those given to Open (for a caller that learns only after
  // Open whether it wants the whole raster): fails or succeeds exactly as
  // Open with `limits` and then this would, without going over the blocks'
  // data again. A width or height of 0 gives an empty raster.
  Result<raster::Image> decodeImage(const Limits& limits, unsigned workers) const;

 private:
  struct State;
  explicit Decoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole raster of the first image, decoded on up to `workers` threads:
// Decoder::Open, then Decoder::decodeImage with the same limits.
Result<raster::Image> Decode(std::span<const uint8_t> data, const Limits& limits = {},
                             unsigned workers = 1);

}  // namespace ostrel::tiff
