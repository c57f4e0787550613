// Opening archives: the end record and ZIP64, prepended bytes, the member
// list and the checks of the directory against the archive.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "support/memory_io.hpp"
#include "support/zip_builder.hpp"
#include "zip/archive.hpp"
#include "zip/end_record.hpp"
#include "zip/member_reader.hpp"
#include "zip_test_util.hpp"

namespace ostrel::zip {
namespace {

using ostrel::testing::MemoryInput;
using ostrel::testing::Descriptor;
using ostrel::testing::findLastBytes;
using ostrel::testing::kZip64All;
using ostrel::testing::kZip64Compressed;
using ostrel::testing::kZip64Offset;
using ostrel::testing::kZip64Uncompressed;
using ostrel::testing::runArchiver;
using ostrel::testing::storeLe16At;
using ostrel::testing::storeLe32At;
using ostrel::testing::ZipBuilder;
using ostrel::testing::zipWithInfoZip;
using ostrel::testing::zipWithPython;

using Files = std::map<std::string, std::vector<uint8_t>>;

std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  return out;
}

const std::vector<uint8_t> kFirst = bytesOf("first member");
const std::vector<uint8_t> kSecond = patterned(3000);
const Files kFiles = {{"SysInfo", kFirst}, {"Preview", kSecond}};

ZipBuilder twoMembers() {
  ZipBuilder b;
  b.add("SysInfo", kFirst, 0).add("Preview", kSecond, 8);
  return b;
}

Result<ListedArchive> open(MemoryInput& source) { return listArchive(source, source.size()); }

// Opens `bytes` and checks that it lists SysInfo then Preview with their
// true content.
void expectTwoMembers(const std::vector<uint8_t>& bytes) {
  MemoryInput source(bytes);
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(memberNames(*archive), (std::vector<std::string>{"SysInfo", "Preview"}));
  for (size_t i = 0; i < 2; ++i) {
    auto got = readMember(bytes, i);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, i == 0 ? kFirst : kSecond);
    EXPECT_TRUE(got->end);
    EXPECT_FALSE(got->error);
  }
}

std::vector<uint8_t> withPrefix(std::string_view prefix, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
  return bytes;
}

TEST(OpenArchive, ShortOrForeignInputsAreNotArchives) {
  std::vector<std::vector<uint8_t>> inputs;
  const std::vector<uint8_t> empty = ZipBuilder{}.build();  // a bare 22-byte end record
  for (size_t n = 0; n < empty.size(); ++n) {
    inputs.emplace_back(empty.begin(), empty.begin() + static_cast<ptrdiff_t>(n));
  }
  inputs.push_back(std::vector<uint8_t>(22, 0));
  inputs.push_back(patterned(100000));
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    MemoryInput source(bytes);
    EXPECT_FALSE(open(source));
  }
  MemoryInput source(empty);
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_TRUE(archive->members.empty());
}

// The end record is the last signature within the final 22 + 65535 bytes
// whose comment length fits the bytes that follow it.
TEST(OpenArchive, EndRecordSearch) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool opens;
  };
  std::vector<Case> cases;
  {
    ZipBuilder b = twoMembers();
    b.comment.assign(65535, 'c');
    cases.push_back({"65535-byte comment", b.build(), true});
  }
  {
    ZipBuilder b = twoMembers();
    b.comment.assign(65535, 'c');
    auto bytes = b.build();
    bytes.insert(bytes.begin(), 1, 'x');  // the record now starts 65558 bytes from the end
    bytes.push_back('x');
    cases.push_back({"record beyond the search window", bytes, false});
  }
  {
    // A signature in the comment whose own comment length overruns the end.
    ZipBuilder b = twoMembers();
    b.comment = bytesOf("PK\x05\x06 fake record with a long comment");
    cases.push_back({"unfitting signature in the comment", b.build(), true});
  }
  {
    // A complete fake record at the end of the comment wins, being last.
    ZipBuilder b = twoMembers();
    std::vector<uint8_t> fake = ZipBuilder{}.build();
    storeLe16At(fake, 10, 5);  // claims five entries it does not have
    b.comment = fake;
    cases.push_back({"fitting fake record in the comment", b.build(), false});
  }
  {
    ZipBuilder b = twoMembers();
    b.comment = bytesOf("comment");
    auto bytes = b.build();
    bytes.pop_back();  // comment cut short
    cases.push_back({"comment shorter than recorded", bytes, false});
  }
  cases.push_back({"Python, 65535-byte comment",
                   zipWithPython(kFiles,
                                 "with zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "    z.comment = b'#' * 65535\n"
                                 "    z.writestr('SysInfo', data('SysInfo'))\n"
                                 "    z.writestr('Preview', data('Preview'))\n"),
                   true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.opens) {
      expectTwoMembers(c.bytes);
    } else {
      MemoryInput source(c.bytes);
      EXPECT_FALSE(open(source));
    }
  }
}

// Python writes ZIP64 fields for every size and offset once its limit is 0;
// its classic end record then keeps real values, so a patched variant sets
// them to all-ones to force the ZIP64 record to be read.
std::vector<uint8_t> pythonZip64() {
  return zipWithPython(kFiles,
                       "zipfile.ZIP64_LIMIT = 0\n"
                       "zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
                       "with zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    z.writestr('SysInfo', data('SysInfo'))\n"
                       "    z.writestr('Preview', data('Preview'))\n");
}

std::vector<uint8_t> allOnesEndRecord(std::vector<uint8_t> bytes) {
  const size_t end = bytes.size() - kEndRecordSize;
  storeLe16At(bytes, end + 8, 0xFFFF);
  storeLe16At(bytes, end + 10, 0xFFFF);
  storeLe32At(bytes, end + 12, 0xFFFFFFFF);
  storeLe32At(bytes, end + 16, 0xFFFFFFFF);
  return bytes;
}

TEST(OpenArchive, Zip64) {
  ZipBuilder built = twoMembers();
  built.zip64End = true;
  for (auto& e : built.entries) e.zip64Fields = kZip64All;
  ZipBuilder builtStub = built;
  builtStub.prefix = bytesOf("#!/bin/sh\nexec unzip \"$0\"\n");
  const auto infoZip = zipWithInfoZip(kFiles, {"SysInfo", "Preview"}, "-fz");

  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"built", built.build()},
      {"built, stub prepended", builtStub.build()},
      {"Python", pythonZip64()},
      {"Python, classic fields all-ones", allOnesEndRecord(pythonZip64())},
      {"Info-ZIP -fz", infoZip},
      {"Info-ZIP -fz, stub prepended", withPrefix("MZ stub bytes", infoZip)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expectTwoMembers(bytes);
  }
}

TEST(OpenArchive, Zip64RecordNowhereFails) {
  ZipBuilder b = twoMembers();
  b.zip64End = true;
  auto bytes = b.build();
  bytes[findLastBytes(bytes, "PK\x06\x06") + 3] = 0x07;
  MemoryInput source(bytes);
  EXPECT_FALSE(open(source));
}

// A locator is what makes all-ones fields ZIP64: without one they are the
// real values of an archive that simply has that many entries.
TEST(OpenArchive, AllOnesCountWithoutLocator) {
  ZipBuilder b;
  for (int i = 0; i < 0xFFFF; ++i) b.add(std::to_string(i), {}, 0);
  MemoryInput source(b.build());
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->members.size(), 0xFFFFu);
}

// ZIP64 extra values fill only the fields that hold all-ones, taken in the
// order uncompressed size, compressed size, offset.
TEST(OpenArchive, Zip64ExtraFillsOnlyAllOnesFields) {
  for (uint8_t fields = 1; fields <= kZip64All; ++fields) {
    SCOPED_TRACE(static_cast<int>(fields));
    ZipBuilder b = twoMembers();
    b.entries[1].zip64Fields = fields;
    b.entries[1].recordedSize = kSecond.size();
    auto bytes = b.build();
    MemoryInput source(bytes);
    auto archive = open(source);
    ASSERT_TRUE(archive) << archive.error().message;
    const Member& m = archive->members[1];
    EXPECT_EQ(m.uncompressedSize, kSecond.size());
    EXPECT_LT(m.compressedSize, kSecond.size());
    EXPECT_EQ(m.headerOffset, 30 + 7 + kFirst.size());
    auto got = readMember(bytes, 1);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, kSecond);
  }
}

// A malformed extra field damages at most its own member.
TEST(OpenArchive, MalformedExtraFieldsKeepTheArchive) {
  struct Case {
    const char* name;
    uint8_t zip64Fields;
    std::vector<uint8_t> extra;  // the member's central extra field
    bool memberOpens;
  };
  const Case cases[] = {
      {"block longer than the field", 0, {0x55, 0x54, 0x40, 0x00, 1, 2, 3}, true},
      {"three stray bytes", 0, {0x01, 0x00, 0x08}, true},
      {"Unicode Path field", 0, {0x75, 0x70, 0x0C, 0x00, 1, 0, 0, 0, 0, 'S', 'y', 's', 'I', 'n', 'f', 'o'}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder b = twoMembers();
    b.entries[1].centralExtra = c.extra;
    auto bytes = b.build();
    expectTwoMembers(bytes);
  }
  // All-ones sizes whose ZIP64 values are missing: the archive still opens,
  // and the member fails only when opened.
  ZipBuilder b = twoMembers();
  auto bytes = b.build();
  const size_t header = findLastBytes(bytes, "PK\x01\x02");
  storeLe32At(bytes, header + 20, 0xFFFFFFFF);
  storeLe32At(bytes, header + 24, 0xFFFFFFFF);
  MemoryInput source(bytes);
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->members[1].compressedSize, 0xFFFFFFFFu);
  EXPECT_FALSE(OpenMember(*archive, archive->members[1]));
  EXPECT_TRUE(readMember(bytes, 0));
}

TEST(OpenArchive, PrependedBytes) {
  const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t base;
  };
  std::vector<Case> cases;
  {
    ZipBuilder b = twoMembers();
    b.prefix = bytesOf(stub);
    cases.push_back({"offsets unchanged", b.build(), stub.size()});
    b.adjustOffsets = true;
    cases.push_back({"offsets adjusted", b.build(), 0});
    // The directory really starts at its recorded offset, though its end
    // minus its size would put it elsewhere.
    b.gap = bytesOf("padding between the directory and its end");
    cases.push_back({"offsets adjusted, padding before the end record", b.build(), 0});
  }
  const auto plain = zipWithInfoZip(kFiles, {"SysInfo", "Preview"});
  cases.push_back({"Info-ZIP, stub prepended", withPrefix(stub, plain), stub.size()});
  Files withStub = kFiles;
  withStub["stub"] = bytesOf(stub);
  cases.push_back({"Info-ZIP, stub prepended, zip -A",
                   runArchiver(withStub, "zip -q -X plain.zip SysInfo Preview && "
                                         "cat stub plain.zip > out.zip && zip -q -A out.zip"),
                   0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryInput source(c.bytes);
    auto archive = open(source);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->base, c.base);
    expectTwoMembers(c.bytes);
  }
}

TEST(OpenArchive, DirectoryMustFitTheArchive) {
  const auto good = twoMembers().build();
  const size_t end = good.size() - kEndRecordSize;
  struct Case {
    const char* name;
    size_t field;  // in the end record
    uint32_t value;
    bool opens;
  };
  const uint32_t directorySize = loadLe32(good.data() + end + 12);
  const uint32_t directoryOffset = loadLe32(good.data() + end + 16);
  const Case cases[] = {
      {"size past the archive's start", 12, static_cast<uint32_t>(end + 1), false},
      {"offset past the directory's start", 16, directoryOffset + 1, false},
      {"size cut by one header byte", 12, directorySize - 1, false},
      {"count one too many", 10, 3, false},
      {"count one too few", 10, 1, false},
      {"entries on this disk: not checked", 8, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    if (c.field < 12) {
      storeLe16At(bytes, end + c.field, static_cast<uint16_t>(c.value));
    } else {
      storeLe32At(bytes, end + c.field, c.value);
    }
    MemoryInput source(bytes);
    EXPECT_EQ(open(source).has_value(), c.opens);
  }
}

// Writers without ZIP64 let the 16-bit count wrap; only its low bits count.
TEST(OpenArchive, CountComparedInItsLow16Bits) {
  struct Case {
    bool zip64;
    uint64_t recorded;  // the classic record keeps its low 16 bits
    bool opens;
  };
  ZipBuilder b;
  for (int i = 0; i < 65537; ++i) b.add(std::to_string(i), {}, 0);
  for (const Case c : {Case{false, 65537, true}, Case{false, 2, false}, Case{true, 65537, true},
                       Case{true, 65538, false}}) {
    SCOPED_TRACE(::testing::Message() << c.zip64 << " " << c.recorded);
    b.zip64End = c.zip64;
    b.recordedCount = c.recorded;
    MemoryInput source(b.build());
    auto archive = open(source);
    ASSERT_EQ(archive.has_value(), c.opens);
    if (archive) {
      EXPECT_EQ(archive->members.size(), 65537u);
      EXPECT_EQ(archive->members.back().name, "65536");
    }
  }
}

TEST(OpenArchive, MemberListKeepsOrderDuplicatesAndRawNames) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {
      "Preview",         "SysInfo\0x"s, "SysInfo",   "Preview",    "/etc/passwd",
      "../../escape",    "dir\\file",   "\xff\xfe",  "caf\xc3\xa9", ""s,
  };
  ZipBuilder b;
  for (size_t i = 0; i < names.size(); ++i) {
    b.add(names[i], bytesOf("content " + std::to_string(i)), i % 2 ? 8 : 0);
    b.entries.back().flags = 0x0800;  // UTF-8 names: changes nothing
  }
  // The directory lists the members in another order than their data.
  for (size_t i = names.size(); i-- > 0;) b.centralOrder.push_back(i);
  // Only the stored name counts, not an Info-ZIP Unicode Path field.
  b.entries[7].centralExtra = {0x75, 0x70, 0x0C, 0x00, 1, 0, 0, 0, 0, 'S', 'y', 's', 'I', 'n', 'f', 'o'};
  auto bytes = b.build();
  MemoryInput source(bytes);
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->members.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t original = names.size() - 1 - i;
    EXPECT_EQ(archive->members[i].name, names[original]) << i;
    auto got = readMember(bytes, i);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, bytesOf("content " + std::to_string(original)));
  }
}

TEST(OpenArchive, ToolMadeNamesStayRaw) {
  auto bytes = zipWithPython(
      {}, "with zipfile.ZipFile('out.zip', 'w') as z:\n"
          "    z.writestr('caf\\u00e9/SysInfo', b'a')\n"
          "    z.writestr('Preview', b'b')\n"
          "    z.writestr('Preview', b'c')\n");
  MemoryInput source(bytes);
  auto archive = open(source);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(memberNames(*archive),
            (std::vector<std::string>{"caf\xc3\xa9/SysInfo", "Preview", "Preview"}));
  EXPECT_EQ(readMember(bytes, 2)->bytes, bytesOf("c"));
}

TEST(OpenArchive, SourceErrorsFailTheOpen) {
  class Failing final : public ReaderAt {
   public:
    Result<size_t> readAt(uint64_t, std::span<uint8_t>) override { return fail("read failed"); }
  };
  Failing source;
  EXPECT_FALSE(listArchive(source, 1000));
}

}  // namespace
}  // namespace ostrel::zip
