// One extraction of a document onto a box, as the extract targets run it.
// Afterwards the output is a complete PNG of the box or, after a failure,
// nothing at all (the sink never fails).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "support/memory_io.hpp"
#include "target.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::fuzz {

inline void checkPng(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  check(png.size() >= 8 + 25 + 12 && std::memcmp(png.data(), kSignature, 8) == 0 &&
        std::memcmp(png.data() + 12, "IHDR", 4) == 0 && ostrel::loadBe32(png.data() + 16) == width &&
        ostrel::loadBe32(png.data() + 20) == height &&
        std::memcmp(png.data() + png.size() - 12, kIend, 12) == 0);
}

// "ok" or the user's sentence for the failure.
inline std::string ExtractOnce(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                               const thumbnailer::ExtractOptions& options) {
  using namespace ostrel::thumbnailer;
  ostrel::testing::MemoryInput document(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ostrel::testing::MemorySink output;
  Thumbnailer record;
  const auto done = Extract(record, document, output, width, height, options);
  // A package never carries single-stream state, and the ZIP path leaves
  // the input at its start.
  if (record.zipArchive) {
    check(record.dataPresent && record.version == 0 && document.position() == 0);
  }
  if (!done) {
    check(output.data.empty());
    return done.error().message;
  }
  checkPng(output.data, width, height);
  return "ok";
}

}  // namespace ostrel::fuzz
