// The ZIP reader on arbitrary bytes: open the archive, then read every
// member, checking the reader's promises as it goes. The last byte picks
// the read size, so that one-byte and large reads are both explored.
#include <cstdint>
#include <vector>

#include "base/io.hpp"
#include "support/memory_io.hpp"
#include "zip/archive.hpp"
#include "zip/member_reader.hpp"

namespace {

// A broken promise is a finding.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Members whose content is worth following this far; beyond it a bomb only
// costs time.
constexpr uint64_t kMaxContent = 4 << 20;
constexpr size_t kMaxMembers = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::zip;
  ostrel::testing::MemoryInput source(std::vector<uint8_t>(data, data + size));
  auto archive = OpenArchive(source, size);
  if (!archive) return 0;
  const size_t chunk = size == 0 ? 1 : 1 + (data[size - 1] % 16) * (data[size - 1] % 16) * 97;
  std::vector<uint8_t> buf(chunk);
  size_t opened = 0;
  for (const Member& m : archive->members) {
    if (opened == kMaxMembers) break;
    auto reader = OpenMember(*archive, m);
    if (!reader) continue;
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
  // The package loader's way of reading: an exact-length read from the first
  // member.
  if (!archive->members.empty()) {
    auto reader = OpenMember(*archive, archive->members.front());
    if (reader) {
      std::vector<uint8_t> head(chunk);
      const bool ok = ostrel::readExactly(*reader, std::span(head)).has_value();
      if (ok) check(archive->members.front().uncompressedSize >= head.size());
    }
  }
  return 0;
}
