// TIFF preview bytes into decodeImageData. A decoded raster must hold
// exactly its pixels; anything else is a finding.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "raster/image.hpp"
#include "thumbnailer/image_utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  auto image = thumbnailer::decodeImageData(std::span<const uint8_t>(data, size));
  if (!image) return 0;
  if (!image->pixelsMatchSize()) std::abort();
  if ((raster::isSixteenBit(image->kind) ? image->pix8.size() : image->pix16.size()) != 0) std::abort();
  if (image->paletteSize > 256) std::abort();
  return 0;
}
