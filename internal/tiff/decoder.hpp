// Decoding of the TIFF previews that documents carry.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "raster/image.hpp"

namespace ostrel::tiff {

// Decodes the first image of a classic TIFF file held in `data` (read in
// place, never modified) into a raster of the kind its tags select. A width
// or height of 0 gives an empty raster. Any refusal, read outside the data,
// or decompression error fails with a reason meant for tests and logs, not
// for users. Rasters beyond kMaxRasterPixels or kMaxRasterBytes, and images
// whose stored samples would exceed kMaxRasterBytes, are refused before
// anything is allocated; allocation failure is an error too.
Result<raster::Image> Decode(std::span<const uint8_t> data);

}  // namespace ostrel::tiff
