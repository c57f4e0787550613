#include "process.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>

#include "base/memory.hpp"
#include "confine.hpp"

namespace ostrel::cli {
namespace {

// libdeflate's compressor (about 650 KiB at level 6) is faulted in at once,
// as the program's own buffers are: its hash tables alone, written for every
// image, are 48 pages.
void* allocateForLibdeflate(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p != nullptr) prepareToWrite(p, bytes);
  return p;
}

}  // namespace

bool openStandardDescriptors() {
  for (int fd = nextDescriptor(); fd <= 2; fd = nextDescriptor()) {
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

void tuneAllocation() {
  // Memory freed while decoding (a JPEG strip's buffers, say) is kept for
  // the next block instead of going back to the system: a run this short
  // pays more to fault pages in again than it could save. This took a
  // 6000x4000 preview in 250 JPEG strips from 154 ms to 94 ms.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  libdeflate_set_memory_allocator(allocateForLibdeflate, std::free);
}

}  // namespace ostrel::cli
