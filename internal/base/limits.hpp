// Limits that bound every allocation made from values read from a file
// or the command line.
#pragma once

#include <cstdint>

namespace ostrel {

// Largest preview record a document may declare (50 MiB).
inline constexpr uint32_t kMaxPreviewBytes = 52428800;

// Largest canvas: 16384 x 16384 pixels, 1 GiB of RGBA.
inline constexpr uint64_t kMaxCanvasPixels = 268435456;

// Largest decoded preview raster, in pixels and in bytes of storage: a
// 16384 x 16384 gray or an 8192 x 8192 colour image. The bytes bound keeps
// a hostile preview cheap: merely touching fresh memory can cost a second
// a GiB on a virtual machine.
inline constexpr uint64_t kMaxRasterPixels = uint64_t{1} << 28;
inline constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 28;

// Most bytes a preview decoded in bands may decode to, all blocks together
// in their stored layout: what bounds the time a hostile preview can take
// when no raster is held whole.
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

}  // namespace ostrel
