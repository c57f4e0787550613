// PNG encoder for finished thumbnails.
#pragma once

#include <span>
#include <string_view>

#include "base/io.hpp"
#include "base/error.hpp"
#include "raster/stream.hpp"

namespace ostrel::png {

// Writes the rows of `source` (an opaque canvas of the plan's size, so
// with pixels and within PNG's 2^31 - 1 a side) as one PNG: signature,
// IHDR (8-bit, colour type 2), IDAT chunks of 32768 data bytes from one
// zlib stream at level 6, IEND. Rows are filtered adaptively. Compresses on
// at most `threads` threads (0 counts as 1, and no more than
// source.workers()), each asking the source for rows as its own worker;
// the bytes written are the same for every thread count. Fails, with
// nothing written, when memory runs out: every buffer is allocated before
// the first write. After that only the sink can fail, and its errors are
// returned unchanged. Each of `text` becomes a tEXt chunk after IHDR, in
// order; without them the bytes are those of the thumbnail alone.
struct TextChunk {
  std::string_view keyword;  // 1 to 79 Latin-1 characters, no NUL
  std::string_view text;     // no NUL
};
Result<void> WritePng(raster::RowSource& source, ByteSink& sink, unsigned threads,
                      std::span<const TextChunk> text = {});

}  // namespace ostrel::png
