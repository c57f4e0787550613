// Whole extraction of a document of either kind onto a small canvas, with
// the workers and box the selector picks (ExtractChoice). Afterwards the
// output is a complete PNG of the box or, after a failure, nothing at all
// (the sink never fails).
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "selector.hpp"
#include "support/memory_io.hpp"
#include "target.hpp"
#include "thumbnailer/processor.hpp"

namespace {

void checkPng(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  using ostrel::fuzz::check;
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  check(png.size() >= 8 + 25 + 12 && std::memcmp(png.data(), kSignature, 8) == 0 &&
        std::memcmp(png.data() + 12, "IHDR", 4) == 0 && ostrel::loadBe32(png.data() + 16) == width &&
        ostrel::loadBe32(png.data() + 20) == height &&
        std::memcmp(png.data() + png.size() - 12, kIend, 12) == 0);
}

}  // namespace

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  using namespace ostrel::thumbnailer;
  const auto split = Split<ExtractChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const ExtractChoice c = ExtractChoice::From(split->select);
  const std::span<const uint8_t> bytes = split->rest;
  ostrel::testing::MemoryInput document(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ostrel::testing::MemorySink output;
  Thumbnailer record;
  const auto done = Extract(record, document, output, c.width, c.height, {.workers = c.workers, .minThreadWork = 0});
  // A package never carries single-stream state, and the ZIP path leaves
  // the input at its start.
  if (record.zipArchive) {
    check(record.dataPresent && record.version == 0 && document.position() == 0);
  }
  if (!done) {
    check(output.data.empty());
    return done.error().message;
  }
  checkPng(output.data, c.width, c.height);
  return "ok";
}
