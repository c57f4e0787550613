// Reading whole members in the ZIP reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_io.hpp"
#include "support/zip_builder.hpp"
#include "zip/archive.hpp"
#include "zip/member_reader.hpp"

namespace ostrel::zip {

// An archive with every entry its directory lists, in directory order,
// duplicates kept: what a walk of the directory yields, gathered whole.
struct ListedArchive : Archive {
  std::vector<Member> members;
};

inline Result<ListedArchive> listArchive(ReaderAt& source, uint64_t length) {
  OSTREL_ASSIGN_OR_RETURN(DirectoryReader directory, OpenDirectory(source, length));
  ListedArchive out;
  for (;;) {
    OSTREL_ASSIGN_OR_RETURN(const Member* m, directory.next());
    if (m == nullptr) break;
    out.members.push_back(*m);
  }
  static_cast<Archive&>(out) = directory.archive();
  return out;
}

// A member's content read to its end in reads of `chunk` bytes, and how the
// last read ended.
struct Drained {
  std::vector<uint8_t> bytes;
  bool end = false;
  std::optional<std::string> error;
};

inline Drained drain(MemberReader& reader, size_t chunk) {
  Drained out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    auto r = reader.read(buf);
    if (!r) {
      out.error = r.error().message;
      return out;
    }
    EXPECT_LE(*r, chunk);
    if (*r == 0) {
      out.end = true;
      return out;
    }
    out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*r));
  }
}

// A member opened for reading, together with the source and archive that
// must outlive its reader.
struct OpenedMember {
  std::unique_ptr<ostrel::testing::MemoryInput> source;
  ListedArchive archive;
  std::optional<MemberReader> reader;
};

inline Result<OpenedMember> openMember(const std::vector<uint8_t>& bytes, size_t index) {
  OpenedMember out;
  out.source = std::make_unique<ostrel::testing::MemoryInput>(bytes);
  OSTREL_ASSIGN_OR_RETURN(out.archive, listArchive(*out.source, out.source->size()));
  if (index >= out.archive.members.size()) return fail("no such member");
  OSTREL_ASSIGN_OR_RETURN(out.reader, OpenMember(out.archive, out.archive.members[index]));
  return out;
}

// Opens `bytes` as an archive and reads the member at `index` to its end.
inline Result<Drained> readMember(const std::vector<uint8_t>& bytes, size_t index,
                                  size_t chunk = 4096) {
  OSTREL_ASSIGN_OR_RETURN(OpenedMember opened, openMember(bytes, index));
  return drain(*opened.reader, chunk);
}

inline std::vector<std::string> memberNames(const ListedArchive& archive) {
  std::vector<std::string> names;
  for (const auto& m : archive.members) names.push_back(m.name);
  return names;
}

inline std::vector<uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace ostrel::zip
