// The ZIP reader on arbitrary bytes: open the archive, then read every
// member in reads of the size the selector picks (ZipChoice), checking the
// reader's promises as it goes.
#include <cstddef>
#include <cstdint>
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

}  // namespace

std::string ostrel::fuzz::Run(std::span<const uint8_t> input) {
  using namespace ostrel::zip;
  const auto split = Split<ZipChoice::kBytes>::Of(input);
  if (!split) return "skipped";
  const std::span<const uint8_t> bytes = split->rest;
  ostrel::testing::MemoryInput source(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  auto archive = OpenArchive(source, bytes.size());
  if (!archive) return archive.error().message;
  std::vector<uint8_t> buf(ZipChoice::From(split->select).readSize());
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
      std::vector<uint8_t> head(buf.size());
      const bool ok = ostrel::readExactly(*reader, std::span(head)).has_value();
      if (ok) check(archive->members.front().uncompressedSize >= head.size());
    }
  }
  return "ok";
}
