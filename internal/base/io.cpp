#include "base/io.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/checked.hpp"
#include "base/error.hpp"

namespace ostrel {
namespace {

// One loop for both shapes: readSome(done) reads into buf.subspan(done).
template <typename ReadSome>
Result<void> fill(std::span<uint8_t> buf, ReadSome&& readSome) {
  size_t done = 0;
  while (done < buf.size()) {
    OSTREL_ASSIGN_OR_RETURN(const size_t n, readSome(done));
    // A source that returns nothing has ended; asking again could repeat forever.
    if (n == 0) return fail("unexpected end of data");
    if (n > buf.size() - done) return fail("source returned more bytes than asked for");
    done += n;
  }
  return {};
}

}  // namespace

Result<void> readExactly(Reader& reader, std::span<uint8_t> buf) {
  return fill(buf, [&](size_t done) { return reader.read(buf.subspan(done)); });
}

Result<void> readExactlyAt(ReaderAt& source, uint64_t offset, std::span<uint8_t> buf) {
  return fill(buf, [&](size_t done) -> Result<size_t> {
    const auto pos = checkedAdd(offset, done);
    if (!pos) return fail("read position overflows");
    return source.readAt(*pos, buf.subspan(done));
  });
}

}  // namespace ostrel
