// Large pixel buffers.
#pragma once

#include <cstddef>

namespace ostrel {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with
// huge pages. Call it before the buffer is first written: the first touch
// of each 4 KiB page costs a fault, which on virtual machines can outweigh
// the filtering itself. Smaller buffers, and systems without transparent
// huge pages, are left as they are.
void adviseHugePages(void* p, size_t bytes);

}  // namespace ostrel
