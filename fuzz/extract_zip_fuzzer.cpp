// Whole extraction of ZIP package documents onto a small canvas.
#include <cstdint>
#include <vector>

#include "extract_check.hpp"
#include "support/memory_io.hpp"
#include "thumbnailer/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::thumbnailer;
  using namespace ostrel::testing;
  MemoryInput input(std::vector<uint8_t>(data, data + size));
  MemorySink output;
  Thumbnailer record;
  // The last byte picks one or two workers, so both paths are explored;
  // two are used however small the work.
  const ExtractOptions options{.workers = size > 0 && (data[size - 1] & 1) ? 2u : 1u, .minThreadWork = 0};
  const bool done = Extract(record, input, output, 64, 48, options).has_value();
  ostrel::fuzz::checkOutput(done, output.data, 64, 48);
  // A package never carries single-stream state, and the ZIP path leaves
  // the input at its start.
  if (record.zipArchive && (!record.dataPresent || record.version != 0 || input.position() != 0)) {
    __builtin_trap();
  }
  return 0;
}
