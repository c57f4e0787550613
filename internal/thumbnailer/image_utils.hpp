// Preview decoding and canvas composition.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::thumbnailer {

// Decodes the preview's TIFF bytes. Every failure is the error
// "unexpected EOF"; the decoder's own reason is not shown to users.
Result<raster::Image> decodeImageData(std::span<const uint8_t> data);

}  // namespace ostrel::thumbnailer
