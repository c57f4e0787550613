// Whole extraction of a single-stream document onto a small canvas.
#include <cstdint>
#include <vector>

#include "thumbnailer/io_utils.hpp"
#include "thumbnailer/processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::thumbnailer;
  MemoryInput input(std::vector<uint8_t>(data, data + size));
  MemorySink output;
  Thumbnailer record;
  (void)Extract(record, input, output, 64, 48);
  return 0;
}
