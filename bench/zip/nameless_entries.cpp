// Makes a package whose central directory lists COUNT nameless entries in
// front of its own: the copy of IN (a classic archive without a comment or
// prepended bytes, such as samples/sample-package.ostrel) with the entries
// inserted, its members and their order otherwise unchanged. The default
// count, 23.3 million, makes a 1 GB directory.
//
//   zip_nameless_entries IN OUT [COUNT]
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

#include "nameless_entries.hpp"

namespace {

uint64_t load(const std::string& s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

void store(std::string& s, size_t at, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

int fail(const char* why) {
  std::fprintf(stderr, "zip_nameless_entries: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return fail("usage: zip_nameless_entries IN OUT [COUNT]");
  const uint64_t count = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 23'300'000;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot open IN");
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr size_t kEnd = 22;
  if (in.bad() || package.size() < kEnd) return fail("cannot read IN");
  std::string end = package.substr(package.size() - kEnd);
  if (load(end, 0, 4) != 0x06054b50) return fail("IN does not end in a bare end record");
  const uint64_t size = load(end, 12, 4);
  const uint64_t offset = load(end, 16, 4);
  if (offset + size != package.size() - kEnd) return fail("IN has prepended bytes or a gap");
  const uint64_t entries = load(end, 10, 2) + count;
  const uint64_t newSize = size + count * ostrel::bench::kNamelessEntrySize;
  if (newSize > 0xFFFFFFFE) return fail("COUNT needs ZIP64");
  // Only the low 16 bits of the count are recorded, as writers without ZIP64
  // do; readers compare no more.
  store(end, 8, entries & 0xFFFF, 2);
  store(end, 10, entries & 0xFFFF, 2);
  store(end, 12, newSize, 4);

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(package.data(), static_cast<std::streamsize>(offset));
  ostrel::bench::writeNamelessEntries(out, count);
  out.write(package.data() + offset, static_cast<std::streamsize>(size));
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  out.close();
  if (!out) return fail("writing OUT failed");
  return 0;
}
