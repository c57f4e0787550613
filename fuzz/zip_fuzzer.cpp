// The ZIP reader on arbitrary bytes: walk the central directory, reading
// every member it lists as it comes in reads of the size the selector picks
// (ZipChoice), checking the reader's promises as it goes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "selector.hpp"
#include "support/memory_io.hpp"
#include "target.hpp"
#include "zip/archive.hpp"
#include "zip/member_reader.hpp"

namespace {

// Members whose content is worth following this far; beyond it a bomb only
// costs time.
constexpr uint64_t kMaxContent = 4 << 20;
constexpr size_t kMaxMembers = 64;

void readThrough(const ostrel::zip::Archive& archive, const ostrel::zip::Member& m,
                 std::vector<uint8_t>& buf, size_t& opened) {
  using namespace ostrel::zip;
  using ostrel::fuzz::check;
  if (opened == kMaxMembers) return;
  auto reader = OpenMember(archive, m);
  if (!reader) return;
  ++opened;
  check(m.method == kMethodStored || m.method == kMethodDeflate);
  check((m.flags & kFlagEncrypted) == 0);
  uint64_t delivered = 0;
  for (;;) {
    auto r = reader->read(buf);
    if (r) {
      check(*r <= buf.size());
      delivered += *r;
      check(delivered <= m.uncompressedSize);
    }
    if (!r || *r == 0) {
      // A clean end only after the recorded size, and the outcome stays.
      if (r) check(delivered == m.uncompressedSize);
      auto again = reader->read(buf);
      check(again.has_value() == r.has_value() && (!again || *again == 0));
      break;
    }
    if (delivered >= kMaxContent) break;
  }
  reader->close();
}

}  // namespace

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  using namespace ostrel::zip;
  const auto split = Split<ZipChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const std::span<const uint8_t> bytes = split->rest;
  ostrel::testing::BytesAt source(bytes);
  auto directory = OpenDirectory(source, bytes.size());
  if (!directory) return directory.error().message;
  std::vector<uint8_t> buf(ZipChoice::From(split->select).readSize());
  size_t opened = 0;
  std::optional<Member> first;
  // Members are read while the walk goes on, as the package loader could:
  // the window must survive the member reader's reads in between.
  for (;;) {
    auto m = directory->next();
    if (!m) {
      // A failure is final: the walk repeats it.
      auto again = directory->next();
      check(!again && again.error().message == m.error().message);
      return m.error().message;
    }
    if (*m == nullptr) break;
    if (!first) first = **m;
    readThrough(directory->archive(), **m, buf, opened);
  }
  auto again = directory->next();
  check(again && *again == nullptr);
  // The package loader's way of reading: an exact-length read from the first
  // member, kept from the walk.
  if (first) {
    auto reader = OpenMember(directory->archive(), *first);
    if (reader) {
      std::vector<uint8_t> head(buf.size());
      const bool ok = ostrel::readExactly(*reader, std::span(head)).has_value();
      if (ok) check(first->uncompressedSize >= head.size());
    }
  }
  return "ok";
}
