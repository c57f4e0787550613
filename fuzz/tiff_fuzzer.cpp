// TIFF previews decoded whole, within the fuzz limits, on the workers the
// selector picks (TiffChoice). A decoded raster must hold exactly its
// pixels.
#include <cstdint>
#include <span>
#include <string>

#include "raster/image.hpp"
#include "selector.hpp"
#include "target.hpp"
#include "tiff/decoder.hpp"

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  const auto split = Split<TiffChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const TiffChoice c = TiffChoice::From(split->select);
  auto image = tiff::Decode(split->rest, kTiffLimits, c.workers);
  if (!image) return image.error().message;
  check(image->pixelsMatchSize());
  check((raster::isSixteenBit(image->kind) ? image->pix8.size() : image->pix16.size()) == 0);
  check(image->paletteSize <= 256);
  check(uint64_t{image->width} * image->height <= kTiffLimits.maxPixels);
  return "ok";
}
