#include "png/deflate_join.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/zlib_limits.hpp"

namespace ostrel::png {

DeflateJoiner::~DeflateJoiner() {
  if (ready_) inflateEnd(&walker_);
}

namespace {

// zlib's allocations go through operator new, as the writer's own do, so
// that a test which makes operator new fail reaches them too.
voidpf allocate(voidpf, uInt items, uInt size) {
  try {
    return ::operator new(size_t{items} * size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void release(voidpf, voidpf p) { ::operator delete(p); }

}  // namespace

Result<void> DeflateJoiner::prepare() {
  if (ready_) return {};
  scratch_.resize(size_t{64} << 10);
  walker_ = {};
  walker_.zalloc = allocate;
  walker_.zfree = release;
  int rc = inflateInit2(&walker_, -15);
  if (rc == Z_MEM_ERROR) return outOfMemory();
  if (rc != Z_OK) return fail("inflate failed");
  // zlib allocates its window when an inflate call first gives output;
  // inflating one stored byte now has it do so here rather than mid-write.
  // Resetting the stream keeps the window.
  static constexpr uint8_t kOneStoredByte[6] = {0x01, 0x01, 0x00, 0xFE, 0xFF, 0x00};
  walker_.next_in = const_cast<uint8_t*>(kOneStoredByte);
  walker_.avail_in = sizeof kOneStoredByte;
  walker_.next_out = scratch_.data();
  walker_.avail_out = static_cast<uInt>(scratch_.size());
  rc = inflate(&walker_, Z_NO_FLUSH);
  if (rc != Z_STREAM_END) {
    inflateEnd(&walker_);
    return rc == Z_MEM_ERROR ? outOfMemory() : fail("inflate failed");
  }
  ready_ = true;
  return {};
}

Result<size_t> DeflateJoiner::makeJoinable(uint8_t* data, size_t size) {
  OSTREL_TRY(prepare());
  if (size == 0) return fail("not a Deflate stream");
  if (inflateReset(&walker_) != Z_OK) return fail("inflate failed");
  const uint8_t* const end = data + size;
  walker_.next_in = data;
  walker_.avail_in = 0;
  // The flag is the first bit of each block header. Clearing it in the
  // buffer after zlib has read it is fine: we stop after the block known to
  // be last, before zlib acts on the flag.
  bool last = data[0] & 1;
  data[0] &= 0xFE;
  int unusedBits = 0;
  for (;;) {
    if (walker_.avail_in == 0) {
      walker_.avail_in =
          static_cast<uInt>(std::min<size_t>(static_cast<size_t>(end - walker_.next_in), kMaxZlibSpan));
    }
    walker_.next_out = scratch_.data();
    walker_.avail_out = static_cast<uInt>(scratch_.size());
    // Z_BLOCK returns at the end of every block; running out of input or a
    // corrupt block ends the walk with an error.
    if (inflate(&walker_, Z_BLOCK) != Z_OK) return fail("not a complete Deflate stream");
    if ((walker_.data_type & 128) == 0) continue;  // not at the end of a block
    unusedBits = walker_.data_type & 7;
    if (last) break;
    // The next header starts in the unused high bits of the last byte read,
    // or else at the next byte.
    if (unusedBits != 0) {
      const auto flag = static_cast<uint8_t>(0x100 >> unusedBits);
      last = walker_.next_in[-1] & flag;
      walker_.next_in[-1] &= static_cast<uint8_t>(~flag);
    } else {
      if (walker_.next_in == end) return fail("not a complete Deflate stream");
      last = walker_.next_in[0] & 1;
      walker_.next_in[0] &= 0xFE;
    }
  }
  size_t used = static_cast<size_t>(walker_.next_in - data);
  if (unusedBits == 0) return used;
  // An empty stored block: a 3-bit header of zeros (not final, type 0), zero
  // bits to the byte boundary, then LEN 0 and NLEN 0xFFFF. The header takes
  // the unused bits, cleared here, and one more byte when fewer than 3 are
  // left.
  data[used - 1] &= static_cast<uint8_t>((0x100 >> unusedBits) - 1);
  if (unusedBits < 3) data[used++] = 0;
  static constexpr uint8_t kLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + used, kLengths, sizeof kLengths);
  return used + sizeof kLengths;
}

}  // namespace ostrel::png
