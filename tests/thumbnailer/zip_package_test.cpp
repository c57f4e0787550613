// ZIP package documents: recognition by the "SysInfo" member and loading of
// the preview record from the first "Preview" member, observed through the
// Thumbnailer record and Extract's outcome.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "support/document.hpp"
#include "support/zip_builder.hpp"
#include "support/memory_io.hpp"
#include "thumbnailer/io_utils.hpp"
#include "thumbnailer/processor.hpp"

namespace ostrel::thumbnailer {
namespace {

using ostrel::testing::plainBytes;
using ostrel::testing::MemoryInput;
using ostrel::testing::MemorySink;
using ostrel::testing::StreamInput;
using ostrel::testing::Descriptor;
using ostrel::testing::makeEntry;
using ostrel::testing::previewMember;
using ostrel::testing::runArchiver;
using ostrel::testing::ZipBuilder;
using ostrel::testing::ZipEntry;
using ostrel::testing::zipWithInfoZip;
using ostrel::testing::zipWithPython;

using Bytes = std::vector<uint8_t>;
using Colour = std::array<uint8_t, 4>;

// Not a TIFF image: once loaded, Extract ends in the decoder's "unexpected
// EOF", which tells a loaded preview from "no thumbnail data found in file".
const Bytes kImage = [] {
  // The term i * 31 alone repeats after 256 bytes; adding i >> 8 shifts each block by one, so byte
  // 0 is 0 and byte 256 is 1. A block that is repeated, dropped or moved during loading therefore
  // changes the comparison.
  Bytes b(3000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return b;
}();
// Four distinct non-zero bytes, so the value cannot be confused with the zeroed colour of an
// untouched record.
const Colour kColour = {0x10, 0x20, 0x30, 0x40};
// A 3018-byte member: 18 bytes, then the 3000 image bytes. The colour occupies offsets 10 to 13
// and the length 14 to 17, which the truncation cases below rely on. It must stay below kImage and
// kColour, because these constants are initialised in the order they are written.
const Bytes kPreview = previewMember(kImage, kColour);
const Bytes kSysInfo = {'s', 'y', 's'};
const std::map<std::string, Bytes> kFiles = {{"SysInfo", kSysInfo}, {"Preview", kPreview}};

constexpr const char* kNoThumbnail = "no thumbnail data found in file";
constexpr const char* kLoaded = "unexpected EOF";

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Loads the document from an input positioned away from the start; the ZIP
// path must leave the position at 0.
Thumbnailer load(const Bytes& bytes) {
  MemoryInput input(bytes);
  (void)input.seek(17, Whence::Start);
  Thumbnailer record;
  record.loadThumbnailData(input, static_cast<int64_t>(bytes.size()));
  if (record.zipArchive) {
    EXPECT_EQ(input.position(), 0);
  }
  return record;
}

// Uses its own input and record, so the outcome does not depend on an earlier load(). An empty
// string means success, which no document here reaches.
std::string extractError(const Bytes& bytes) {
  MemoryInput input(bytes);
  MemorySink sink;
  Thumbnailer record;
  auto result = Extract(record, input, sink, 16, 16);
  EXPECT_TRUE(sink.data.empty());
  return result ? "" : result.error().message;
}

// Checks the record after loading alone and then the outcome of a full Extract, where the
// decoder's error is the expected sign of success. Version and posBeginRead stay 0 because they
// belong to single-stream documents.
void expectLoaded(const Bytes& bytes) {
  Thumbnailer record = load(bytes);
  EXPECT_TRUE(record.zipArchive);
  EXPECT_TRUE(record.dataPresent);
  EXPECT_EQ(plainBytes(record.imageData), kImage);
  EXPECT_EQ(record.backgroundColor, kColour);
  EXPECT_EQ(record.version, 0);
  EXPECT_EQ(record.posBeginRead, 0);
  EXPECT_EQ(extractError(bytes), kLoaded);
}

// The members text becomes the body of the with block, so each of its lines needs the four-space
// indent and a final newline.
std::string pythonScript(std::string_view open, std::string_view members) {
  std::string s = "with zipfile.ZipFile(";
  s += open;
  s += ") as z:\n";
  s += members;
  return s;
}

constexpr std::string_view kBoth =
    "    z.writestr('SysInfo', data('SysInfo'))\n"
    "    z.writestr('Preview', data('Preview'))\n";

TEST(ZipPackage, ToolMadePackagesLoad) {
  // Seventeen bytes. Put in front of a finished archive, they make its stored offsets 17 too
  // small, and the reader has to allow for that; after `zip -A` the offsets are right again.
  const std::string stub = "#!/bin/sh\nexit 0\n";
  auto files = kFiles;
  files["stub"] = bytesOf(stub);
  // Each entry is a layout real tools write. The 65535-byte comment is the longest the 16-bit
  // length field allows and puts the 22-byte end record 65557 bytes before the end of the file.
  // Setting Python's limits to 0 forces ZIP64 records even for this small archive. The Pipe class
  // offers writing but no position, so zipfile puts sizes and checksums in descriptors after the
  // data; Info-ZIP writing to a pipe cannot go back to its headers either.
  const std::pair<const char*, Bytes> cases[] = {
      {"Python, stored", zipWithPython(kFiles, pythonScript("'out.zip', 'w'", kBoth))},
      {"Python, Deflate",
       zipWithPython(kFiles, pythonScript("'out.zip', 'w', zipfile.ZIP_DEFLATED", kBoth))},
      {"Python, Preview first",
       zipWithPython(kFiles, pythonScript("'out.zip', 'w', zipfile.ZIP_DEFLATED",
                                          "    z.writestr('Preview', data('Preview'))\n"
                                          "    z.writestr('SysInfo', data('SysInfo'))\n"))},
      {"Python, 65535-byte comment",
       zipWithPython(kFiles, pythonScript("'out.zip', 'w', zipfile.ZIP_DEFLATED",
                                          std::string(kBoth) + "    z.comment = b'c' * 65535\n"))},
      {"Python, forced ZIP64",
       zipWithPython(kFiles, "zipfile.ZIP64_LIMIT = 0\nzipfile.ZIP_FILECOUNT_LIMIT = 0\n" +
                                 pythonScript("'out.zip', 'w', zipfile.ZIP_DEFLATED", kBoth))},
      {"Python, data descriptors",
       zipWithPython(kFiles, "class Pipe(io.RawIOBase):\n"
                             "    def __init__(self, f): self.f = f\n"
                             "    def writable(self): return True\n"
                             "    def write(self, b): return self.f.write(b)\n"
                             "f = open('out.zip', 'wb')\n" +
                                 pythonScript("Pipe(f), 'w', zipfile.ZIP_DEFLATED", kBoth) +
                                 "f.close()\n")},
      {"Python, hostile names beside",
       zipWithPython(kFiles, pythonScript("'out.zip', 'w', zipfile.ZIP_DEFLATED",
                                          "    z.writestr('/etc/passwd', b'x')\n"
                                          "    z.writestr('../../up', b'x')\n"
                                          "    z.writestr('back\\\\slash', b'x')\n"
                                          "    z.writestr('C:/drive', b'x')\n" +
                                              std::string(kBoth)))},
      {"Info-ZIP, Deflate", zipWithInfoZip(kFiles, {"SysInfo", "Preview"})},
      {"Info-ZIP, stored", zipWithInfoZip(kFiles, {"Preview", "SysInfo"}, "-0")},
      {"Info-ZIP -fz", zipWithInfoZip(kFiles, {"SysInfo", "Preview"}, "-fz")},
      {"Info-ZIP to a pipe", runArchiver(kFiles, "zip -q -X - SysInfo Preview | cat > out.zip")},
      {"Info-ZIP, stub prepended",
       runArchiver(files, "zip -q -X a.zip SysInfo Preview && cat stub a.zip > out.zip")},
      {"Info-ZIP -fz, stub prepended",
       runArchiver(files, "zip -q -X -fz a.zip SysInfo Preview && cat stub a.zip > out.zip")},
      {"Info-ZIP, stub prepended, offsets adjusted",
       runArchiver(files, "zip -q -X a.zip SysInfo Preview && cat stub a.zip > out.zip && "
                          "zip -q -A out.zip")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expectLoaded(bytes);
  }
}

// Only a member named exactly "SysInfo" makes a package.
TEST(ZipPackage, SysInfoLookAlikesAreNotPackages) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes. Without it the literal would end at the first one
  // and become plain "SysInfo", a genuine package. The rest vary case, folder, surrounding spaces,
  // length and extension.
  const std::string names[] = {
      "sysinfo",     "SYSINFO",   "dir/SysInfo", "SysInfo/",  "/SysInfo",   "SysInfo\0"s,
      "SysInfo\0x"s, "SysInf",    " SysInfo",    "SysInfo ",  "SysInfo.txt", "Preview",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ZipBuilder b;
    // The Preview member is valid in each round, so a rejection can only come from the name of the
    // first member.
    b.add(name, kSysInfo).add("Preview", kPreview);
    const Bytes bytes = b.build();
    Thumbnailer record = load(bytes);
    EXPECT_FALSE(record.zipArchive);
    EXPECT_FALSE(record.dataPresent);
    EXPECT_TRUE(record.imageData.empty());
    EXPECT_EQ(extractError(bytes), kNoThumbnail);
  }
}

// What becomes of the record when the Preview member is not usable.
enum class Outcome {
  Loaded,     // imageData and backgroundColor from the member
  Unchanged,  // nothing written
  ColourOnly  // backgroundColor from the member, imageData empty
};

// One change to an otherwise good package, together with the state it must leave in the record.
// The patch runs after both members are added and before the archive is built, so it can alter
// single fields, add members or remove them.
struct PreviewCase {
  const char* name;
  std::function<void(ZipBuilder&)> patch;  // entries[0] SysInfo, [1] Preview
  Outcome outcome;
};

// Starts from a member without an image, 18 bytes long, and overwrites the length at offset 14.
// The declared length and the bytes present can then disagree: 52428801 declared with 100 present
// gives a member of only 118 bytes.
Bytes previewWithLength(uint32_t declared, size_t present) {
  Bytes out = previewMember({}, kColour);
  ostrel::testing::storeLe32At(out, 14, declared);
  out.resize(out.size() + present, 0xAB);
  return out;
}

// Builds a new archive for each case and method, stored (0) and Deflate (8), so no patch carries
// over. A patch that sets the method itself overrides the one chosen here. The package flags are
// expected to be true whatever happens to the preview, because recognition depends on SysInfo
// alone.
void runPreviewCases(const std::vector<PreviewCase>& cases) {
  for (const auto& c : cases) {
    for (uint16_t method : {0, 8}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", method " << method);
      ZipBuilder b;
      b.add("SysInfo", kSysInfo, method).add("Preview", kPreview, method);
      c.patch(b);
      const Bytes bytes = b.build();
      Thumbnailer record = load(bytes);
      EXPECT_TRUE(record.zipArchive);
      EXPECT_TRUE(record.dataPresent);
      switch (c.outcome) {
        case Outcome::Loaded:
          EXPECT_EQ(plainBytes(record.imageData), kImage);
          EXPECT_EQ(record.backgroundColor, kColour);
          EXPECT_EQ(extractError(bytes), kLoaded);
          break;
        case Outcome::Unchanged:
          EXPECT_TRUE(record.imageData.empty());
          // A null pointer, and not just size 0, shows that the record holds no storage at all.
          EXPECT_EQ(record.imageData.data(), nullptr);
          EXPECT_EQ(record.backgroundColor, Colour{});
          EXPECT_EQ(extractError(bytes), kNoThumbnail);
          break;
        // The colour is read before the length and the image, so it remains in the record when one
        // of those two fails.
        case Outcome::ColourOnly:
          EXPECT_TRUE(record.imageData.empty());
          EXPECT_EQ(record.imageData.data(), nullptr) << "a failed fill gives its storage back";
          EXPECT_EQ(record.backgroundColor, kColour);
          EXPECT_EQ(extractError(bytes), kNoThumbnail);
          break;
      }
    }
  }
}

TEST(ZipPackage, PreviewMemberSelectionAndOpening) {
  using namespace std::string_literals;
  // Captures by value, because the patch runs later inside runPreviewCases, when these parameters
  // no longer exist.
  auto second = [](std::string name, Bytes content) {
    return [name, content](ZipBuilder& b) { b.add(name, content); };
  };
  // The first member named exactly "Preview" is the one that counts. If it cannot be opened or has
  // a bad signature, a later good one is not tried. SysInfo only has to be listed: an unsupported
  // method, an empty content, a damaged local header or an absurd size there does not matter,
  // which shows that it is never opened.
  runPreviewCases({
      {"as built", [](ZipBuilder&) {}, Outcome::Loaded},
      {"Preview listed first", [](ZipBuilder& b) { b.centralOrder = {1, 0}; }, Outcome::Loaded},
      {"second Preview is bad", second("Preview", previewMember(kImage, kColour, "ZQ")),
       Outcome::Loaded},
      {"first Preview is bad, second good",
       [](ZipBuilder& b) {
         // Image and colour stay the same and only the signature is swapped, so the colour must
         // not be stored before the signature has been checked.
         b.entries[1].content = previewMember(kImage, kColour, "ZQ");
         b.add("Preview", kPreview);
       },
       Outcome::Unchanged},
      {"first Preview does not open, second good",
       [](ZipBuilder& b) {
         // Here the content is good but the method is unsupported, so the failure comes on
         // opening, before any byte of the member is read.
         b.entries[1].method = 12;
         b.add("Preview", kPreview);
       },
       Outcome::Unchanged},
      {"no Preview", [](ZipBuilder& b) { b.entries.pop_back(); }, Outcome::Unchanged},
      {"look-alikes only",
       [](ZipBuilder& b) {
         b.entries[1].name = "preview";
         b.add("Preview\0"s, kPreview).add("dir/Preview", kPreview).add("Preview/", kPreview);
       },
       Outcome::Unchanged},
      {"Preview bzip2", [](ZipBuilder& b) { b.entries[1].method = 12; }, Outcome::Unchanged},
      {"Preview Deflate64", [](ZipBuilder& b) { b.entries[1].method = 9; }, Outcome::Unchanged},
      {"Preview LZMA", [](ZipBuilder& b) { b.entries[1].method = 14; }, Outcome::Unchanged},
      {"Preview encrypted", [](ZipBuilder& b) { b.entries[1].flags = 1; }, Outcome::Unchanged},
      {"Preview local header damaged",
       [](ZipBuilder& b) { b.entries[1].localSignature = 0x04034b00; }, Outcome::Unchanged},
      {"SysInfo bzip2", [](ZipBuilder& b) { b.entries[0].method = 12; }, Outcome::Loaded},
      {"SysInfo empty", [](ZipBuilder& b) { b.entries[0].content = {}; }, Outcome::Loaded},
      {"SysInfo local header damaged",
       [](ZipBuilder& b) { b.entries[0].localSignature = 0; }, Outcome::Loaded},
      {"SysInfo recorded size absurd",
       [](ZipBuilder& b) { b.entries[0].recordedSize = 0xFFFFFFF0; }, Outcome::Loaded},
  });
}

// What decides a package is in its directory's entries: a "SysInfo"
// anywhere, the first "Preview", and a count that agrees. With the directory
// cut after every entry (its recorded size and count made those of the
// entries before the cut), the outcome is that of those entries alone; a
// count one higher is not a package at all.
TEST(ZipPackage, DirectoryCutAfterEveryEntry) {
  const Bytes bad = previewMember(kImage, kColour, "ZQ");
  const std::vector<std::vector<std::pair<std::string, Bytes>>> orders = {
      {{"Pages/1", kSysInfo}, {"Preview", bad}, {"SysInfo", kSysInfo}, {"Preview", kPreview},
       {"SysInfo", kSysInfo}, {"Pages/2", kSysInfo}},
      {{"Pages/1", kSysInfo}, {"Preview", kPreview}, {"Pages/2", kSysInfo}, {"Preview", bad},
       {"SysInfo", kSysInfo}},
  };
  for (size_t order = 0; order < orders.size(); ++order) {
    ZipBuilder b;
    for (const auto& [name, content] : orders[order]) b.add(name, content);
    const Bytes whole = b.build();
    uint32_t size = 0;
    bool sysInfo = false;
    const Bytes* preview = nullptr;
    for (size_t cut = 0; cut <= b.entries.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "order " << order << ", cut after " << cut);
      if (cut > 0) {
        const auto& [name, content] = orders[order][cut - 1];
        size += static_cast<uint32_t>(46 + name.size());
        sysInfo = sysInfo || name == "SysInfo";
        if (preview == nullptr && name == "Preview") preview = &content;
      }
      for (const uint16_t count : {static_cast<uint16_t>(cut), static_cast<uint16_t>(cut + 1)}) {
        Bytes bytes = whole;
        const size_t end = bytes.size() - 22;
        ostrel::testing::storeLe16At(bytes, end + 8, count);
        ostrel::testing::storeLe16At(bytes, end + 10, count);
        ostrel::testing::storeLe32At(bytes, end + 12, size);
        const bool package = sysInfo && count == cut;
        Thumbnailer record = load(bytes);
        EXPECT_EQ(record.zipArchive, package) << count;
        const bool loaded = package && preview != nullptr && *preview == kPreview;
        EXPECT_EQ(plainBytes(record.imageData), loaded ? kImage : Bytes{}) << count;
        EXPECT_EQ(extractError(bytes), loaded ? kLoaded : kNoThumbnail) << count;
      }
    }
  }
}

// Packages whose directory lists far more entries than a read of it holds,
// and more than the 16-bit count: nameless ones before the members, between
// them, or after them. Only the members' names and order matter.
TEST(ZipPackage, ManyOtherEntries) {
  constexpr size_t kOthers = 100000;
  struct Case {
    const char* name;
    size_t othersAt;  // index among [SysInfo, Preview, Preview (bad)]
  };
  const Case cases[] = {
      {"before SysInfo", 0}, {"between SysInfo and Preview", 1}, {"after the first Preview", 2},
      {"after every member", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<std::string, Bytes> members[] = {
        {"SysInfo", kSysInfo}, {"Preview", kPreview}, {"Preview", previewMember(kImage, kColour, "ZQ")}};
    ZipBuilder b;
    for (size_t i = 0; i <= 3; ++i) {
      if (i == c.othersAt) {
        for (size_t k = 0; k < kOthers; ++k) b.add("", {}, 0);
      }
      if (i < 3) b.add(members[i].first, members[i].second);
    }
    expectLoaded(b.build());
  }
}

// The loader reads 18 + N bytes and stops; the end checks of the member
// never keep a preview from loading.
TEST(ZipPackage, PreviewContentAndIntegrity) {
  const size_t full = kPreview.size();  // 18 + N
  // The truncation cases follow the member's layout. Cutting it at 5 or 12 bytes ends before the
  // colour is complete, so nothing is written. Cutting at 16 ends inside the length, and a member
  // one byte short ends inside the image; both leave the colour and no image. A recorded size of
  // 3017 has the same effect as a missing byte, since reading stops there, while a larger recorded
  // size does no harm.
  runPreviewCases({
      {"wrong CRC-32 in the directory", [](ZipBuilder& b) { b.entries[1].centralCrc = 1; },
       Outcome::Loaded},
      {"wrong CRC-32 in the local header", [](ZipBuilder& b) { b.entries[1].localCrc = 1; },
       Outcome::Loaded},
      {"signed data descriptor",
       [](ZipBuilder& b) { b.entries[1].descriptor = Descriptor::Signed; }, Outcome::Loaded},
      {"unsigned data descriptor",
       [](ZipBuilder& b) { b.entries[1].descriptor = Descriptor::Unsigned; }, Outcome::Loaded},
      {"data descriptor with a wrong CRC-32",
       [](ZipBuilder& b) {
         // The descriptor itself is well formed and only its checksum is wrong, so the preview
         // still has to load.
         b.entries[1].descriptor = Descriptor::Unsigned;
         b.entries[1].descriptorCrc = 7;
       },
       Outcome::Loaded},
      {"descriptor flag, no descriptor", [](ZipBuilder& b) { b.entries[1].flags = 8; },
       Outcome::Loaded},
      {"recorded size 18 + N - 1",
       [full](ZipBuilder& b) { b.entries[1].recordedSize = full - 1; }, Outcome::ColourOnly},
      {"recorded size above the content",
       [full](ZipBuilder& b) { b.entries[1].recordedSize = full + 1000; }, Outcome::Loaded},
      {"bytes after the image",
       [](ZipBuilder& b) {
         // The length inside the member still says 3000, so these extra bytes must not end up in
         // the image.
         b.entries[1].content.insert(b.entries[1].content.end(), 5000, 0x5A);
       },
       Outcome::Loaded},
      {"content one byte short",
       [](ZipBuilder& b) { b.entries[1].content.pop_back(); }, Outcome::ColourOnly},
      {"content ends inside the length",
       [](ZipBuilder& b) { b.entries[1].content.resize(16); }, Outcome::ColourOnly},
      {"content ends inside the colour",
       [](ZipBuilder& b) { b.entries[1].content.resize(12); }, Outcome::Unchanged},
      {"content ends inside the header",
       [](ZipBuilder& b) { b.entries[1].content.resize(5); }, Outcome::Unchanged},
      {"empty Preview", [](ZipBuilder& b) { b.entries[1].content.clear(); }, Outcome::Unchanged},
      {"signature swapped",
       [](ZipBuilder& b) { b.entries[1].content = previewMember(kImage, kColour, "ZQ"); },
       Outcome::Unchanged},
      {"signature in lower case",
       [](ZipBuilder& b) { b.entries[1].content = previewMember(kImage, kColour, "qz"); },
       Outcome::Unchanged},
      {"length 0", [](ZipBuilder& b) { b.entries[1].content = previewWithLength(0, 100); },
       Outcome::ColourOnly},
      {"length 52428801",
       [](ZipBuilder& b) { b.entries[1].content = previewWithLength(52428801, 100); },
       Outcome::ColourOnly},
      {"length all-ones",
       [](ZipBuilder& b) { b.entries[1].content = previewWithLength(0xFFFFFFFF, 100); },
       Outcome::ColourOnly},
  });
}

// Deflate data that ends right after the last image byte while the
// directory records more: the shortfall would only show on a read the
// loader never makes.
TEST(ZipPackage, DeflateEndingAtTheLastImageByteLoads) {
  ZipBuilder b;
  b.add("SysInfo", kSysInfo).add("Preview", kPreview);
  b.entries[1].recordedSize = kPreview.size() + 1;
  expectLoaded(b.build());
}

// Deflate data that is corrupt after the first 18 + N bytes: never
// decompressed, so the preview loads.
TEST(ZipPackage, DataAfterTheImageIsNeverDecompressed) {
  z_stream zs{};
  // Negative window bits select raw Deflate data without the zlib header and trailer, which is the
  // form ZIP members use.
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for 2 * 3018 + 1000 = 7036 bytes, enough for a single deflate call to write out the whole
  // input.
  Bytes data(kPreview.size() * 2 + 1000);
  zs.next_in = const_cast<uint8_t*>(kPreview.data());
  zs.avail_in = static_cast<uInt>(kPreview.size());
  zs.next_out = data.data();
  zs.avail_out = static_cast<uInt>(data.size());
  // A full flush ends on a byte boundary and writes no final block. The decompressor would
  // therefore go on to read the next block header from the bytes appended below; Z_FINISH would
  // end the stream before them.
  ASSERT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  data.resize(zs.total_out);
  // The result is not checked: without a final block zlib reports the stream as freed early, which
  // is intended here.
  deflateEnd(&zs);
  // The low three bits of 0xFF mark a last block of type 3, which Deflate reserves, so
  // decompression fails as soon as it reaches this byte.
  data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // an invalid block type
  ZipBuilder b;
  b.add("SysInfo", kSysInfo).add("Preview", kPreview);
  b.entries[1].data = data;
  // Recorded well above the real size, so this limit cannot be what stops reading ahead of the
  // corrupt bytes; the loader has to stop by the length in the member.
  b.entries[1].recordedSize = kPreview.size() + 100000;
  expectLoaded(b.build());
}

TEST(ZipPackage, LargestPreviewLoads) {
  // Exactly the largest length accepted. One repeated byte deflates to very little, so the second
  // round also covers a small member that expands to 50 MiB.
  const Bytes image(52428800, 0x42);
  for (uint16_t method : {0, 8}) {
    SCOPED_TRACE(method);
    ZipBuilder b;
    b.add("SysInfo", kSysInfo).add("Preview", previewMember(image, kColour), method);
    Thumbnailer record = load(b.build());
    EXPECT_TRUE(record.zipArchive);
    EXPECT_EQ(record.imageData.size(), image.size());
    EXPECT_TRUE(plainBytes(record.imageData) == image);
  }
}

// A document that begins with the single-stream signature is never tried
// as a ZIP package, even with a valid archive behind its header.
TEST(ZipPackage, SingleStreamSignatureWinsOverAnArchive) {
  const Bytes archive = zipWithInfoZip(kFiles, {"SysInfo", "Preview"});
  // With "QZ" placed directly before the archive, the next four bytes are the archive's own "PK" 3
  // 4. Read as a little-endian version they give 0x04034B50, below the first version with a
  // preview. "ZQ" and a lone "Q" are not the signature, so they count as bytes prepended to an
  // archive, and the package loads.
  const std::pair<Bytes, bool> cases[] = {
      {concat({ostrel::testing::documentHeader(0x0600001E), archive}), false},
      {concat({ostrel::testing::documentHeader(0x06000001), archive}), false},
      {concat({bytesOf("QZ"), archive}), false},
      {concat({bytesOf("ZQ"), archive}), true},
      {concat({bytesOf("Q"), archive}), true},
  };
  for (const auto& [bytes, isPackage] : cases) {
    SCOPED_TRACE(std::string(bytes.begin(), bytes.begin() + 2));
    if (isPackage) {
      expectLoaded(bytes);
      continue;
    }
    Thumbnailer record = load(bytes);
    EXPECT_FALSE(record.zipArchive);
    EXPECT_FALSE(record.dataPresent);
    EXPECT_EQ(extractError(bytes), kNoThumbnail);
  }
}

TEST(ZipPackage, ShortInputsAreNotPackages) {
  // An empty archive is just its end record. The loop covers each shorter prefix and finally the
  // whole record, a valid archive that is still no package because it lists no SysInfo.
  const Bytes end = ZipBuilder{}.build();  // an empty archive, 22 bytes
  for (size_t n = 0; n <= end.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes bytes(end.begin(), end.begin() + static_cast<ptrdiff_t>(n));
    MemoryInput input(bytes);
    Thumbnailer record;
    EXPECT_FALSE(record.testZipFormat(input, static_cast<int64_t>(n)));
    EXPECT_EQ(extractError(bytes), kNoThumbnail);
  }
}

// An input that cannot seek or read at positions is never a package, and
// neither operation touches the record.
TEST(ZipPackage, InputsWithoutPositionalReads) {
  // Replaces positional reads only; seeking still works as in MemoryInput, so this failure is
  // tested on its own.
  class NoReadAt final : public MemoryInput {
   public:
    using MemoryInput::MemoryInput;
    Result<size_t> readAt(uint64_t, std::span<uint8_t>) override { return fail("read failed"); }
  };
  // The counterpart: reads at a position succeed and only seeking fails.
  class NoSeek final : public MemoryInput {
   public:
    using MemoryInput::MemoryInput;
    Result<int64_t> seek(int64_t, Whence) override { return fail("seek failed"); }
  };
  const Bytes bytes = zipWithInfoZip(kFiles, {"SysInfo", "Preview"});
  const auto size = static_cast<int64_t>(bytes.size());
  StreamInput stream(bytes);
  NoReadAt noReadAt(bytes);
  NoSeek noSeek(bytes);
  MemoryInput plain(bytes);
  const std::pair<const char*, SeekableInput*> cases[] = {
      {"stream", &stream}, {"no positional reads", &noReadAt}, {"no seek", &noSeek}};
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    Thumbnailer record;
    EXPECT_FALSE(record.testZipFormat(*input, size));
    // Called even though recognition has just failed, so the loader must cope with an unusable
    // input by itself and leave image and colour untouched.
    record.loadFromZipFile(*input, size);
    EXPECT_TRUE(record.imageData.empty());
    EXPECT_EQ(record.backgroundColor, Colour{});
  }
  Thumbnailer record;
  // A negative size is refused even for a good input. The same input is then accepted with its
  // real size, which shows that the refusals above came from the inputs and not from the archive.
  EXPECT_FALSE(record.testZipFormat(plain, -1));
  EXPECT_TRUE(record.testZipFormat(plain, size));
}

TEST(ZipPackage, TestZipFormatLeavesTheRecordAlone) {
  const Bytes bytes = zipWithInfoZip(kFiles, {"SysInfo", "Preview"});
  MemoryInput input(bytes);
  (void)input.seek(9, Whence::Start);
  Thumbnailer record;
  // Values other than the defaults, so resetting the record would be noticed as well as filling
  // it.
  record.posBeginRead = 5;
  record.version = 3;
  record.backgroundColor = {9, 9, 9, 9};
  EXPECT_TRUE(record.testZipFormat(input, static_cast<int64_t>(bytes.size())));
  EXPECT_EQ(input.position(), 0);
  // Recognising a package must not set the flags; testZipFormat only returns its answer and moves
  // the input back to 0.
  EXPECT_FALSE(record.zipArchive || record.dataPresent || record.fileTested || record.fileLoaded);
  EXPECT_EQ(record.posBeginRead, 5);
  EXPECT_EQ(record.version, 3);
  EXPECT_EQ(record.backgroundColor, (Colour{9, 9, 9, 9}));
  EXPECT_TRUE(record.imageData.empty());
}

TEST(ZipPackage, ExtractTwiceGivesTheSameOutcome) {
  const Bytes bytes = zipWithInfoZip(kFiles, {"SysInfo", "Preview"});
  MemoryInput input(bytes);
  Thumbnailer record;
  // The second run gets a record that is already filled and the input wherever the first run left
  // it. The image must again be exactly 3000 bytes, replaced and not appended to.
  for (int run = 0; run < 2; ++run) {
    MemorySink sink;
    auto result = Extract(record, input, sink, 8, 8);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kLoaded);
    EXPECT_TRUE(record.zipArchive);
    EXPECT_EQ(plainBytes(record.imageData), kImage);
  }
}

}  // namespace
}  // namespace ostrel::thumbnailer
