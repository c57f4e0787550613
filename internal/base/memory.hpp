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

// For a buffer that will be written whole before it is read: huge pages as
// above, and the 4 KiB pages of a buffer of 64 KiB to 16 MiB faulted in by
// one call instead of one fault each (on a virtual machine a fault costs
// ten times what filling a page in that call does). Larger buffers are left
// to fault as they are written: huge pages make those faults few, and a
// block that fails early has not paid for all of it. Advice only: where the
// kernel declines, pages fault in on first touch as before.
void prepareToWrite(void* p, size_t bytes);

}  // namespace ostrel
