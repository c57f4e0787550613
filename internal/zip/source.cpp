#include "zip/source.hpp"

#include "base/checked.hpp"

namespace ostrel::zip {

Result<void> readFullAt(ReaderAt& source, uint64_t offset, std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto pos = checkedAdd(offset, done);
    if (!pos) return fail("read position overflows");
    ASSIGN_OR_RETURN(size_t n, source.readAt(*pos, buf.subspan(done)));
    // A source that returns nothing would otherwise be asked forever.
    if (n == 0) return fail("unexpected end of archive");
    if (n > buf.size() - done) return fail("source returned more bytes than asked for");
    done += n;
  }
  return {};
}

}  // namespace ostrel::zip
