// Whole extraction of a single-stream document onto a small canvas.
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
  return 0;
}
