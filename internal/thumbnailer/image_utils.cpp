#include "thumbnailer/image_utils.hpp"

namespace ostrel::thumbnailer {

Result<raster::Image> decodeImageData(std::span<const uint8_t> /*data*/) {
  // No TIFF decoder is wired in yet, so no preview decodes.
  return fail("unexpected EOF");
}

}  // namespace ostrel::thumbnailer
