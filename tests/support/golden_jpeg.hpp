// JPEG blocks for picture fixtures, read from committed files in
// tests/data/golden (OSTREL_GOLDEN_DIR), made once by libjpeg, so that what
// is built from them does not move with the system's libjpeg. A run with
// OSTREL_REGENERATE_GOLDEN_JPEG=1 in the environment encodes them afresh
// with the system's libjpeg and writes them there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/picture_tiff.hpp"

namespace ostrel::testing {

// The files' names: the picture, then the block and the split of its tables.
inline std::string jpegFileStem(const Picture& p) {
  const char* kind = p.photometric == kRgb       ? "rgb"
                     : p.photometric == kYcbcr   ? "ycbcr"
                     : p.photometric == kPalette ? "palette"
                     : p.photometric == kCmyk    ? "cmyk"
                                                 : "gray";
  std::ostringstream stem;
  stem << OSTREL_GOLDEN_DIR << "/" << kind << p.samples << "_" << p.width << "x" << p.height;
  return stem.str();
}

inline std::vector<uint8_t> readJpegFile(const std::string& path) {
  std::vector<uint8_t> bytes = readFile(path);
  if (bytes.empty()) ADD_FAILURE() << "cannot read " << path << "; OSTREL_REGENERATE_GOLDEN_JPEG=1 makes it";
  return bytes;
}

inline void writeJpegFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (!writeFile(path, bytes)) ADD_FAILURE() << "cannot write " << path;
}

// A JpegBlockSource for buildTiff.
inline JpegStreams committedJpegBlock(const Picture& p, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows,
                                      bool abbreviated) {
  // Only the picture, the block and the split of the tables decide a
  // stream; the depth does not (blocks are encoded at 8 bits).
  std::ostringstream name;
  name << jpegFileStem(p) << "_at_" << x0 << "_" << y0 << "_" << cols << "x" << rows
       << (abbreviated ? "_abbreviated" : "") << ".jpg";
  const std::string tablesName = jpegFileStem(p) + "_tables.jpg";
  static const bool regenerate = [] {
    const char* value = std::getenv("OSTREL_REGENERATE_GOLDEN_JPEG");
    return value != nullptr && std::string(value) == "1";
  }();
  if (regenerate) {
    JpegStreams streams = encodeJpegBlock(p, x0, y0, cols, rows, abbreviated);
    writeJpegFile(name.str(), streams.image);
    if (abbreviated) writeJpegFile(tablesName, streams.tables);
    return streams;
  }
  JpegStreams streams;
  streams.image = readJpegFile(name.str());
  if (abbreviated) streams.tables = readJpegFile(tablesName);
  return streams;
}

}  // namespace ostrel::testing
