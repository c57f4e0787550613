// Opening and reading members: methods, the local header, delivery up to
// the recorded size and the checks made at the end of the content.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "support/memory_io.hpp"
#include "support/zip_builder.hpp"
#include "zip/archive.hpp"
#include "zip/member_reader.hpp"
#include "zip_test_util.hpp"

namespace ostrel::zip {
namespace {

using ostrel::testing::MemoryInput;
using ostrel::testing::crc32Of;
using ostrel::testing::Descriptor;
using ostrel::testing::rawDeflate;
using ostrel::testing::runArchiver;
using ostrel::testing::ZipBuilder;
using ostrel::testing::ZipEntry;
using ostrel::testing::zipWithPython;

// Builds ZIP archives, opens one member and checks what its reader delivers and how reading ends.
// Tests that need a damaged or odd entry patch a ZipEntry and pass it to archiveWith(), which puts
// it second, so it is read as member 1. readMember() lists, opens and drains in one call: its
// Result fails when listing or opening fails, while an error during reading is kept in the
// returned Drained, so a refused member can be told from one that breaks off midway. Tests that
// need control over single reads or over the source use openMember(), or listArchive() with
// OpenMember(). Random content comes from fixed seeds, so a failure repeats.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// An archive holding `entry` after a small first member, so that the
// entry's local header does not sit at offset 0.
std::vector<uint8_t> archiveWith(ZipEntry entry) {
  // The order fixes the indices: "first" becomes member 0 and the entry under test member 1, the
  // index callers pass. The entry is also last, so its central header ends right before the end
  // record, which the offset arithmetic in OffsetsAndSizesMustFitTheArchive relies on.
  ZipBuilder b;
  b.add("first", bytesOf("1"), 0);
  b.entries.push_back(std::move(entry));
  return b.build();
}

// The name is one byte long, and OffsetsAndSizesMustFitTheArchive counts on that when it steps
// back over the central header as 46 + 1 bytes. A longer name here would make that test patch the
// wrong bytes.
ZipEntry entry(std::vector<uint8_t> content, uint16_t method) {
  return ostrel::testing::makeEntry("m", std::move(content), method);
}

// Refusal has to come from opening, not from a later read: readMember() gives an empty Result only
// for the former. A set flag does not refuse a member by itself, as 0x0800 opens, while 1 and 0x41
// fail even with method 8.
TEST(OpenMember, OnlyPlainStoredAndDeflateMembersOpen) {
  struct Case {
    uint16_t method;
    uint16_t flags;
    bool opens;
  };
  const Case cases[] = {
      {0, 0, true},  {8, 0, true},   {1, 0, false},  {6, 0, false},
      {9, 0, false},  // Deflate64
      {12, 0, false},  // bzip2
      {14, 0, false}, {93, 0, false}, {95, 0, false}, {98, 0, false},
      {99, 0, false},  // AES
      {0, 1, false},  {8, 1, false},  {8, 0x41, false},  // encrypted, strong encryption
      {8, 0x0800, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << c.method << " flags " << c.flags);
    ZipEntry e = entry(bytesOf("some content"), c.method);
    // Set after entry() has built the member, so only the flags differ from a sound entry and the
    // data stay unencrypted. The refusal must therefore rest on the flag alone.
    e.flags = c.flags;
    auto got = readMember(archiveWith(e), 1);
    ASSERT_EQ(got.has_value(), c.opens) << (got ? "" : got.error().message);
    if (c.opens) {
      EXPECT_EQ(got->bytes, bytesOf("some content"));
    }
  }
}

// Python's zipfile can write bzip2 and LZMA members; they must not open.
TEST(OpenMember, ToolMadeUnsupportedMethodsFail) {
  // The third member, written with Deflate, shows that unsupported neighbours do not spoil the
  // archive: listing succeeds and refusal is per member.
  auto bytes = zipWithPython({}, "with zipfile.ZipFile('out.zip', 'w') as z:\n"
                                 "    z.writestr('a', b'x' * 100, zipfile.ZIP_BZIP2)\n"
                                 "    z.writestr('b', b'x' * 100, zipfile.ZIP_LZMA)\n"
                                 "    z.writestr('c', b'x' * 100, zipfile.ZIP_DEFLATED)\n");
  EXPECT_FALSE(readMember(bytes, 0));
  EXPECT_FALSE(readMember(bytes, 1));
  auto got = readMember(bytes, 2);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bytes, std::vector<uint8_t>(100, 'x'));
}

// From the local header only the signature and the two lengths count.
TEST(OpenMember, LocalHeaderGivesOnlyWhereTheDataStarts) {
  const auto content = bytesOf("content behind an odd local header");
  struct Case {
    const char* name;
    // A plain function pointer is enough because the patches capture nothing. Each one changes a
    // single local field and leaves the central directory's copy as it was, so the two disagree.
    void (*patch)(ZipEntry&);
    bool opens;
  };
  const Case cases[] = {
      {"other name", [](ZipEntry& e) { e.localName = "a much longer local name"; }, true},
      {"no name", [](ZipEntry& e) { e.localName = ""; }, true},
      {"other method", [](ZipEntry& e) { e.localMethod = 12; }, true},
      {"wrong CRC-32", [](ZipEntry& e) { e.localCrc = 0xDEADBEEF; }, true},
      {"extra field only here", [](ZipEntry& e) { e.localExtra.assign(1000, 0xEE); }, true},
      {"damaged signature", [](ZipEntry& e) { e.localSignature = 0x04034b51; }, false},
      {"central directory signature", [](ZipEntry& e) { e.localSignature = 0x02014b50; }, false},
  };
  // Both methods run because a wrong data start shows differently: stored data would come out
  // shifted, Deflate data would fail to decode. With the 1000-byte local extra field, for
  // instance, a start computed from the directory's lengths would land 1000 bytes early.
  for (const auto& c : cases) {
    for (uint16_t method : {0, 8}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", method " << method);
      ZipEntry e = entry(content, method);
      c.patch(e);
      auto got = readMember(archiveWith(e), 1);
      ASSERT_EQ(got.has_value(), c.opens);
      if (c.opens) {
        EXPECT_EQ(got->bytes, content);
      }
    }
  }
}

// Each case overwrites one 32-bit field in the second central header. Listing must still succeed,
// since these values matter only once the member is opened.
TEST(OpenMember, OffsetsAndSizesMustFitTheArchive) {
  const auto good = archiveWith(entry(bytesOf("data"), 0));
  // Counted back from the end: 22 bytes of end record without a comment, then a central header of
  // 46 fixed bytes plus the one-byte name. Within that header the compressed size is at 20 and the
  // local header offset at 42. A local header has 30 fixed bytes, so an offset of size - 29 leaves
  // it one byte short.
  const size_t header = good.size() - 22 - (46 + 1);  // second central header
  struct Case {
    const char* name;
    size_t field;
    uint32_t value;
  };
  const Case cases[] = {
      {"local header past the end", 42, static_cast<uint32_t>(good.size())},
      {"local header cut by the end", 42, static_cast<uint32_t>(good.size() - 29)},
      {"local header offset all-ones", 42, 0xFFFFFFFF},
      {"data past the end", 20, static_cast<uint32_t>(good.size())},
      {"compressed size all-ones", 20, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that patches do not add up.
    auto bytes = good;
    ostrel::testing::storeLe32At(bytes, header + c.field, c.value);
    MemoryInput source(bytes);
    auto archive = listArchive(source, source.size());
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->members[1].name, "m");
    EXPECT_FALSE(OpenMember(*archive, archive->members[1]));
  }
}

// Offsets near 2^64 must not wrap around when the base is added.
TEST(OpenMember, OffsetOverflowFails) {
  ZipBuilder b;
  // Four bytes in front of the archive give a base of 4. Added to an offset of 2^64 - 1 without a
  // check, it would wrap to 3, which lies inside the file and looks like a valid position.
  b.prefix = bytesOf("stub");
  b.add("m", bytesOf("data"), 0);
  b.entries[0].zip64Fields = ostrel::testing::kZip64Offset;
  auto bytes = b.build();
  // The ZIP64 extra field ends the only central header and holds just the offset, so its 8 bytes
  // sit directly before the 22-byte end record.
  const size_t extra = bytes.size() - 22 - 8;  // the ZIP64 offset value
  for (size_t i = 0; i < 8; ++i) bytes[extra + i] = 0xFF;
  MemoryInput source(bytes);
  auto archive = listArchive(source, source.size());
  ASSERT_TRUE(archive) << archive.error().message;
  // Listing keeps the offset as recorded, without the base. This also proves that the patch hit
  // the intended field; otherwise the failure below could have another cause.
  EXPECT_EQ(archive->members[0].headerOffset, UINT64_MAX);
  EXPECT_FALSE(OpenMember(*archive, archive->members[0]));
}

// Whatever the read size, the whole content arrives, ending with `end`.
// Small reads of a long run of zeros leave output pending inside inflate
// after the last compressed byte was taken: it must still come out.
TEST(MemberReader, DeliversContentInAnyReadSize) {
  const std::vector<std::vector<uint8_t>> contents = {
      {}, {'x'}, std::vector<uint8_t>(1000, 0), randomBytes(200000, 1),
      std::vector<uint8_t>(300000, 7),
  };
  for (const auto& content : contents) {
    for (uint16_t method : {0, 8}) {
      const auto bytes = archiveWith(entry(content, method));
      // Sizes run from one byte to 1 MiB, which is more than the longest content, so the last one
      // asks for more than is left.
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
        SCOPED_TRACE(::testing::Message() << content.size() << " bytes, method " << method
                                          << ", reads of " << chunk);
        auto got = readMember(bytes, 1, chunk);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->bytes, content);
        EXPECT_TRUE(got->end);
        EXPECT_FALSE(got->error);
      }
    }
  }
}

// Deflate data split over many blocks, with empty stored blocks between
// them, as streaming writers make it.
TEST(MemberReader, FlushedDeflateStream) {
  const auto content = randomBytes(100000, 2);
  z_stream zs{};
  // Negative window bits make zlib write raw Deflate data with no zlib header or trailer, the form
  // a ZIP member holds.
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Random bytes do not shrink, and each flush adds a few more, so the buffer is twice the
  // content. If it filled up, the final deflate() call would not return Z_STREAM_END.
  std::vector<uint8_t> data(200000);
  zs.next_out = data.data();
  zs.avail_out = static_cast<uInt>(data.size());
  // The content goes in as 100 pieces of 999 bytes and a last one of 100, each closed by a sync
  // flush. The final block therefore carries no content and comes only from Z_FINISH.
  for (size_t pos = 0; pos < content.size(); pos += 999) {
    zs.next_in = const_cast<uint8_t*>(content.data() + pos);
    zs.avail_in = static_cast<uInt>(std::min<size_t>(999, content.size() - pos));
    ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  }
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  data.resize(zs.total_out);
  deflateEnd(&zs);
  ZipEntry e = entry(content, 8);
  // Only the compressed bytes are replaced; the entry was built from the same content, so what is
  // recorded about the content still fits.
  e.data = data;
  for (size_t chunk : {size_t{1}, size_t{65536}}) {
    auto got = readMember(archiveWith(e), 1, chunk);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, content);
    EXPECT_TRUE(got->end);
  }
}

// The recorded uncompressed size bounds what is delivered.
TEST(MemberReader, NeverDeliversBeyondTheRecordedSize) {
  const auto content = randomBytes(5000, 3);
  const std::vector<uint8_t> head(content.begin(), content.begin() + 1234);
  for (uint16_t method : {0, 8}) {
    for (bool crcOfHead : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "method " << method << " crc of head " << crcOfHead);
      ZipEntry e = entry(content, method);
      e.recordedSize = head.size();
      if (crcOfHead) e.centralCrc = crc32Of(head);
      auto got = readMember(archiveWith(e), 1, 100000);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->bytes, head);
      EXPECT_EQ(got->end, crcOfHead);
      EXPECT_EQ(got->error.has_value(), !crcOfHead);
    }
  }
}

// Content that ends before the recorded size: everything there is arrives,
// and the shortfall is reported by the read that finds nothing more.
TEST(MemberReader, ContentShorterThanRecordedEndsInAnError) {
  const auto content = randomBytes(3000, 4);
  const std::pair<const char*, ZipEntry> cases[] = {
      {"stored", [&] {
         ZipEntry e = entry(content, 0);
         e.recordedSize = content.size() + 1;
         return e;
       }()},
      {"Deflate", [&] {
         ZipEntry e = entry(content, 8);
         // One more than the data can yield: the stream ends properly after 3000 bytes while the
         // directory promises 3001.
         e.recordedSize = content.size() + 1;
         return e;
       }()},
      {"Deflate cut short", [&] {
         ZipEntry e = entry(content, 8);
         auto data = rawDeflate(content);
         // Half of the stream is gone, but the recorded size is left alone, so here the input runs
         // out before the stream's own end.
         data.resize(data.size() / 2);
         e.data = data;
         return e;
       }()},
  };
  for (const auto& [name, e] : cases) {
    SCOPED_TRACE(name);
    auto opened = openMember(archiveWith(e), 1);
    ASSERT_TRUE(opened);
    auto& reader = opened->reader;
    std::vector<uint8_t> buf(10000);
    size_t total = 0;
    // Starts as a successful non-zero read so that the loop is entered. It stops at an error, at a
    // read of 0 bytes or after 100 rounds, so a reader that never finishes fails the test instead
    // of hanging it.
    Result<size_t> r = size_t{1};
    for (int i = 0; i < 100 && r && *r > 0; ++i) {
      r = reader->read(buf);
      if (r) total += *r;
    }
    // The shortfall is an error, never a clean end.
    ASSERT_FALSE(r);
    // Only the cases that set a size one too large still hold the whole content. How much a stream
    // cut in half yields depends on the compressor, so no total is expected for it.
    if (e.recordedSize) {
      EXPECT_EQ(total, content.size());
    }
  }
}

// CRC-32 and data descriptor are checked when the content is complete: the
// read that completes it delivers its bytes, and the next one the verdict.
TEST(MemberReader, EndChecksComeWithTheLastBytes) {
  const auto content = randomBytes(20000, 5);
  struct Case {
    const char* name;
    void (*patch)(ZipEntry&);
    bool intact;
  };
  const Case cases[] = {
      {"plain", [](ZipEntry&) {}, true},
      {"wrong CRC-32 in the directory", [](ZipEntry& e) { e.centralCrc = 0x12345678; }, false},
      {"signed descriptor", [](ZipEntry& e) { e.descriptor = Descriptor::Signed; }, true},
      {"unsigned descriptor", [](ZipEntry& e) { e.descriptor = Descriptor::Unsigned; }, true},
      {"descriptor with a wrong CRC-32",
       [](ZipEntry& e) {
         e.descriptor = Descriptor::Signed;
         e.descriptorCrc = 1;
       },
       false},
      {"descriptor flag but no descriptor", [](ZipEntry& e) { e.flags = 8; }, false},
  };
  for (const auto& c : cases) {
    for (uint16_t method : {0, 8}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", method " << method);
      ZipEntry e = entry(content, method);
      c.patch(e);
      auto opened = openMember(archiveWith(e), 1);
      ASSERT_TRUE(opened);
      auto& reader = opened->reader;
      // Up to the last byte nothing is checked.
      std::vector<uint8_t> buf(content.size() + 100);
      // Asks for 19999 of the 20000 bytes and expects them in a single read, so the reader has to
      // fill the buffer while content remains; a short read would fail here. It must succeed even
      // in the damaged cases.
      auto r = reader->read(std::span(buf).first(content.size() - 1));
      ASSERT_TRUE(r);
      ASSERT_EQ(*r, content.size() - 1);
      // The read that completes the content delivers the last byte.
      r = reader->read(buf);
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 1u);
      // The next read carries the verdict, and every later one repeats it.
      for (int i = 0; i < 2; ++i) {
        r = reader->read(buf);
        EXPECT_EQ(r.has_value(), c.intact);
        if (r) {
          EXPECT_EQ(*r, 0u);
        }
      }
    }
  }
}

// Neither writer can seek back to fill in the local header, so CRC-32 and sizes follow the data in
// a descriptor. This checks descriptors made by real tools, not just those from ZipBuilder.
TEST(MemberReader, ToolMadeDataDescriptors) {
  const auto content = randomBytes(50000, 6);
  const std::map<std::string, std::vector<uint8_t>> files = {{"Preview", content}};
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"Python, unseekable output",
       zipWithPython(files, "class Pipe(io.RawIOBase):\n"
                            "    def __init__(self, f): self.f = f\n"
                            "    def writable(self): return True\n"
                            "    def write(self, b): return self.f.write(b)\n"
                            "with open('out.zip', 'wb') as f:\n"
                            "    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                            "        z.writestr('Preview', data('Preview'))\n")},
      {"Info-ZIP to a pipe", runArchiver(files, "zip -q -X - Preview | cat > out.zip")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    MemoryInput source(bytes);
    auto archive = listArchive(source, source.size());
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->members.size(), 1u);
    // Makes sure the tool did write a descriptor; without the flag the rest would pass and prove
    // nothing about it.
    EXPECT_TRUE(archive->members[0].flags & kFlagDataDescriptor);
    auto got = readMember(bytes, 0);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, content);
    EXPECT_TRUE(got->end);
    EXPECT_FALSE(got->error);
  }
}

// drain() has no limit on rounds, so a reader that kept producing output without end would hang
// the test. Data lengths run from 64 bytes for seed 0 to 1877 for seed 49.
TEST(MemberReader, CorruptDeflateIsAnErrorNotAHang) {
  for (uint32_t seed = 0; seed < 50; ++seed) {
    ZipEntry e = entry(bytesOf("anything"), 8);
    e.data = randomBytes(64 + seed * 37, seed);
    // Set to 1 MiB so that noise which happens to decode is not cut off early by a small recorded
    // size. It is also the bound on the bytes delivered, checked below.
    e.recordedSize = 1 << 20;
    auto got = readMember(archiveWith(e), 1, 1000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->error) << seed;
    EXPECT_LE(got->bytes.size(), size_t{1} << 20);
  }
}

// The reader is closed before its first read, with source and archive still alive in `opened`, so
// the failure comes from close() and not from a missing source.
TEST(MemberReader, ClosedReaderFails) {
  auto opened = openMember(archiveWith(entry(bytesOf("abc"), 8)), 1);
  ASSERT_TRUE(opened);
  auto& reader = opened->reader;
  reader->close();
  uint8_t buf[4];
  EXPECT_FALSE(reader->read(buf));
}

// A failing or lying source ends reading with an error.
TEST(MemberReader, SourceFailureWhileReading) {
  // Passes on the first `reads` calls and fails each one after that. It owns its bytes through the
  // inner MemoryInput.
  class FailAfter final : public ReaderAt {
   public:
    FailAfter(std::vector<uint8_t> bytes, size_t reads) : inner_(std::move(bytes)), left_(reads) {}
    Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buf) override {
      if (left_ == 0) return fail("input/output error");
      --left_;
      return inner_.readAt(offset, buf);
    }
    uint64_t size() const { return inner_.size(); }

   private:
    MemoryInput inner_;
    size_t left_;
  };
  const auto content = randomBytes(300000, 7);
  for (uint16_t method : {0, 8}) {
    // Count the reads opening needs, then fail the first one after them.
    size_t openingReads = 0;
    {
      MemoryInput probe(archiveWith(entry(content, method)));
      auto archive = listArchive(probe, probe.size());
      ASSERT_TRUE(OpenMember(*archive, archive->members[1]));
      openingReads = probe.reads;
    }
    // Exactly enough reads for listing and opening, which is why both are asserted to succeed
    // below. The first read of member data beyond them fails, and that must show as an error, not
    // as the end of the content.
    FailAfter source(archiveWith(entry(content, method)), openingReads);
    auto archive = listArchive(source, source.size());
    ASSERT_TRUE(archive);
    auto reader = OpenMember(*archive, archive->members[1]);
    ASSERT_TRUE(reader);
    auto got = drain(*reader, 4096);
    EXPECT_TRUE(got.error);
    EXPECT_FALSE(got.end);
  }
}

}  // namespace
}  // namespace ostrel::zip
