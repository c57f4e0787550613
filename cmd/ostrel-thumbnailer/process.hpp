// Process set-up shared by the programs that run the pipeline.
#pragma once

namespace ostrel::cli {

// Opens standard input, output and error on /dev/null where the caller left
// them closed: the program's own files would otherwise take those numbers,
// and a line meant for standard error would land in one of them. False when
// that cannot be done.
bool openStandardDescriptors();

// The allocator settings of a short run that makes one thumbnail: freed
// memory kept for reuse, libdeflate's compressor faulted in at once.
void tuneAllocation();

}  // namespace ostrel::cli
