// Writes a single-stream document whose preview is a white Group 4 page of
// WIDTH x HEIGHT pixels stored as one strip: a few hundred bytes that decode
// to as wide a preview as the limits allow, for measuring the memory and
// time of thumbnailing it at various boxes.
//
//   wide_page 478000 561 /tmp/wide.ostrel
//   /usr/bin/time -v ostrel-thumbnailer /tmp/wide.ostrel /tmp/wide.png 256x256
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/document.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wide_page WIDTH HEIGHT OUT\n");
    return 2;
  }
  namespace t = ostrel::testing;
  const auto width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::vector<uint8_t> white((size_t{width} + 7) / 8 * height, 0);
  t::TiffBuilder page = t::imageEntries(width, height, {1}, 0);
  page.add(t::kCompression, t::kShort, {4}).add(t::kRowsPerStrip, t::kLong, {height});
  page.strips({t::encodeCcitt(white, width, height, t::CcittEncoding::Group4)});
  const std::vector<uint8_t> document = t::makeDocument(page.build(), {0xFF, 0xFF, 0xFF, 0});
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(document.data(), 1, document.size(), out) != document.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
