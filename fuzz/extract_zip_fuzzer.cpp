// Whole extraction of ZIP package documents onto a small canvas.
#include <cstdint>
#include <vector>

#include "support/memory_io.hpp"
#include "thumbnailer/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::thumbnailer;
  using namespace ostrel::testing;
  MemoryInput input(std::vector<uint8_t>(data, data + size));
  MemorySink output;
  Thumbnailer record;
  (void)Extract(record, input, output, 64, 48);
  // A package never carries single-stream state, and the ZIP path leaves
  // the input at its start.
  if (record.zipArchive && (!record.dataPresent || record.version != 0 || input.position() != 0)) {
    __builtin_trap();
  }
  return 0;
}
