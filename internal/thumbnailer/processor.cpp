#include "thumbnailer/processor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "base/limits.hpp"
#include "base/memory.hpp"
#include "png/png_writer.hpp"
#include "raster/image.hpp"
#include "thumbnailer/image_utils.hpp"
#include "thumbnailer/io_utils.hpp"
#include "zip/archive.hpp"
#include "zip/member_reader.hpp"

namespace ostrel::thumbnailer {
namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kSignature = 'Q' | ('Z' << 8);  // "QZ" read little-endian
constexpr size_t kSearchWindow = 1024;
// The search reads many windows at once, up to this many bytes: enough that
// a read call costs little beside copying and scanning what it brings
// (a quarter of the bytes cost a tenth more time), few enough to stay in
// the core's cache between the copy and the scan (four times the bytes
// gain next to nothing).
constexpr size_t kSearchBlock = 256 * 1024;
constexpr std::string_view kMarkerAscii = "DOCUMENT_IMAGE";
// The same marker in UTF-16LE: every character followed by a zero byte.
constexpr std::string_view kMarkerUtf16{
    "D\0O\0C\0U\0M\0E\0N\0T\0_\0I\0M\0A\0G\0E\0", 28};

// ZIP packages: member names compared as whole byte strings.
constexpr std::string_view kSysInfoMember = "SysInfo";
constexpr std::string_view kPreviewMember = "Preview";
// "QZ" and two uninterpreted 32-bit fields precede the preview record.
constexpr size_t kPreviewHeaderSize = 10;

// Reads a preview record (colour bytes, 32-bit length, image bytes) into the
// record. The colour is kept once read; the image only when all of it
// arrives. Failures are quiet: the outcome is what the record holds.
void readPreviewRecord(Thumbnailer& record, Reader& reader) {
  std::array<uint8_t, 4> colour;
  if (!readExactly(reader, colour)) return;
  record.backgroundColor = colour;
  uint8_t rawLength[4];
  if (!readExactly(reader, rawLength)) return;
  const uint32_t length = loadLe32(rawLength);
  if (length == 0 || length > kMaxPreviewBytes) return;
  // The length is validated first: it bounds this one allocation, which is
  // not zero-filled since the read fills it whole or it is given back.
  // Huge pages make the read several times cheaper than faulting tens of
  // megabytes in page by page.
  record.imageData.allocate(length);
  adviseHugePages(record.imageData.data(), length);
  // A fresh buffer, not `= {}`, so that a failed one is given back.
  if (!readExactly(reader, record.imageData)) record.imageData = ByteBuffer();
}

// What a package's outcome depends on, gathered in one walk of its
// directory: whether a member is named "SysInfo", and the first member named
// "Preview" (later ones are never tried). Nothing else of an entry is kept,
// however many the directory lists.
struct PackageMembers {
  zip::Archive archive;
  bool hasSysInfo = false;
  std::optional<zip::Member> preview;
};

// Empty unless the input opens as a ZIP archive whose directory passes
// every check, its entry count included: that decides only at its end.
std::optional<PackageMembers> findPackageMembers(SeekableInput& input, int64_t size) {
  if (!input.seek(0, Whence::Start) || size < 0) return std::nullopt;
  auto directory = zip::OpenDirectory(input, static_cast<uint64_t>(size));
  if (!directory) return std::nullopt;
  PackageMembers found;
  for (;;) {
    auto member = directory->next();
    if (!member) return std::nullopt;
    if (*member == nullptr) break;
    const zip::Member& m = **member;
    if (m.name == kSysInfoMember) found.hasSysInfo = true;
    if (!found.preview && m.name == kPreviewMember) found.preview = m;
  }
  found.archive = directory->archive();
  return found;
}

// Reads the preview record from the package's first "Preview" member.
void loadFromPackage(Thumbnailer& record, const PackageMembers& package) {
  if (!package.preview) return;
  // The reader closes itself on every way out of this scope.
  auto reader = zip::OpenMember(package.archive, *package.preview);
  if (!reader) return;

  uint8_t header[kPreviewHeaderSize];
  if (!readExactly(*reader, std::span(header).first(2))) return;
  if (header[0] != 'Q' || header[1] != 'Z') return;
  // Two 32-bit fields, read and not interpreted.
  if (!readExactly(*reader, std::span(header).subspan(2, 4))) return;
  if (!readExactly(*reader, std::span(header).subspan(6, 4))) return;
  readPreviewRecord(record, *reader);
}

}  // namespace

raster::Rgba8 Thumbnailer::getBgColor() const {
  const auto& c = backgroundColor;
  if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) return {255, 255, 255, 255};
  return {c[2], c[1], c[0], 255};
}

namespace {

// Searches the windows at `pos`, pos + step, ... (step being the window less
// the marker's length) a block of them per positional read, for as long as
// the reads bring whole windows. What a read brings depends only on where
// it reads, so a window this read brought whole is one the one-by-one
// search below reads whole too; and the first window holding the marker
// holds its first occurrence, so this finds what that search finds. It
// stops before the first window a read did not bring whole (the end of the
// input, a short read, an error, or no memory for the block) and leaves
// `pos` there, for the one-by-one search to finish exactly as it would.
// Returns the marker's end, or nothing. memmem, unlike std::search, stays
// fast on bytes that nearly match, such as a run of the marker's first
// letter.
std::optional<int64_t> searchWholeWindows(ReaderAt& input, int64_t& pos, std::span<const uint8_t> marker) {
  const size_t step = kSearchWindow - marker.size();
  ByteBuffer block;
  try {
    // Room for a whole number of steps past the first window, so that a
    // full read ends on a window's end.
    block.allocate(kSearchWindow + (kSearchBlock - kSearchWindow) / step * step);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (;;) {
    // Windows that lie whole in a hole of the file hold only zeros, never
    // the marker: they are passed over as reading them would. Every window
    // stays where the one-by-one search puts it.
    const uint64_t data = input.dataFrom(static_cast<uint64_t>(pos));
    if (data >= static_cast<uint64_t>(pos) + kSearchWindow &&
        data <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      pos += static_cast<int64_t>((data - static_cast<uint64_t>(pos) - kSearchWindow) / step + 1) *
             static_cast<int64_t>(step);
      continue;
    }
    auto got = input.readAt(static_cast<uint64_t>(pos), block);
    if (!got || *got < kSearchWindow || *got > block.size()) return std::nullopt;
    const size_t windows = (*got - kSearchWindow) / step + 1;
    const size_t span = (windows - 1) * step + kSearchWindow;
    if (const void* hit = memmem(block.data(), span, marker.data(), marker.size())) {
      return pos + (static_cast<const uint8_t*>(hit) - block.data()) + static_cast<int64_t>(marker.size());
    }
    pos += static_cast<int64_t>(windows * step);
  }
}

}  // namespace

bool Thumbnailer::testRegularFormat(SeekableInput& input) {
  if (!input.seek(0, Whence::Start)) return false;
  uint8_t raw[kHeaderSize];
  if (!readExactly(input, raw)) return false;
  SysInfoBase header{loadLe16(raw), static_cast<int32_t>(loadLe32(raw + 2)), loadLe16(raw + 6),
                     static_cast<int32_t>(loadLe32(raw + 8))};
  if (header.signature != kSignature) return false;
  version = header.version;
  if (version <= kLastVersionWithoutPreview) return true;

  posBeginRead = kHeaderSize;
  std::string_view marker = version >= kFirstUtf16MarkerVersion ? kMarkerUtf16 : kMarkerAscii;
  const auto* want = reinterpret_cast<const uint8_t*>(marker.data());
  const size_t d = marker.size();
  if (!dataPresent) {
    if (auto end = searchWholeWindows(input, posBeginRead, std::span(want, d))) {
      posBeginRead = *end;
      dataPresent = true;
    }
  }
  uint8_t window[kSearchWindow];
  // Windows overlap by d bytes so that a marker across a boundary is found
  // whole in the next window.
  while (!dataPresent) {
    if (!input.seek(posBeginRead, Whence::Start)) return true;
    auto got = input.read(window);
    if (!got || *got == 0) return true;
    const size_t n = *got;
    if (n >= d) {
      auto* end = window + n;
      auto* hit = std::search(window, end, want, want + d);
      if (hit != end) {
        posBeginRead += (hit - window) + static_cast<int64_t>(d);
        dataPresent = true;
        break;
      }
    }
    posBeginRead += static_cast<int64_t>(n) - static_cast<int64_t>(d);
    if (n < kSearchWindow) return true;
  }
  return true;
}

void Thumbnailer::loadFromRegularFile(SeekableInput& input) {
  if (!input.seek(posBeginRead, Whence::Start)) return;
  readPreviewRecord(*this, input);
}

bool Thumbnailer::testZipFormat(SeekableInput& input, int64_t size) {
  auto package = findPackageMembers(input, size);
  return package && package->hasSysInfo;
}

void Thumbnailer::loadFromZipFile(SeekableInput& input, int64_t size) {
  if (auto package = findPackageMembers(input, size)) loadFromPackage(*this, *package);
}

void Thumbnailer::testFormat(SeekableInput& input, int64_t size) {
  if (fileTested) return;
  fileTested = true;
  zipArchive = false;
  dataPresent = false;
  posBeginRead = 0;
  if (testRegularFormat(input)) return;
  if (testZipFormat(input, size)) {
    zipArchive = true;
    dataPresent = true;
  }
}

void Thumbnailer::loadThumbnailData(SeekableInput& input, int64_t size) {
  if (fileLoaded) return;
  fileLoaded = true;
  if (!dataPresent) testFormat(input, size);
  if (!dataPresent) return;
  if (zipArchive) {
    loadFromZipFile(input, size);
  } else {
    loadFromRegularFile(input);
  }
}

namespace {

// The user's sentences: the one place where a stage's failure becomes the
// text the front end prints.
enum class Stage { Measure, Compose, Encode };

std::unexpected<Error> forUser(Stage stage, const Error& cause) {
  switch (stage) {
    case Stage::Measure: return wrap("failed to determine input size: ", cause);
    case Stage::Compose:
      if (cause.kind == ErrorKind::OutOfMemory) return outOfMemory();
      return std::unexpected(cause);
    case Stage::Encode: return wrap("failed to encode output as PNG: ", cause);
  }
  return std::unexpected(cause);
}

Result<void> extract(Thumbnailer& record, SeekableInput& input, ByteSink& output, int64_t width,
                     int64_t height, const ExtractOptions& options) {
  record = Thumbnailer{};
  auto size = getReaderSize(input);
  if (!size) return forUser(Stage::Measure, size.error());
  record.loadThumbnailData(input, *size);
  if (!record.dataPresent || record.imageData.empty()) {
    return fail("no thumbnail data found in file");
  }
  // A preview that does not decode is "unexpected EOF", a sentence made
  // where it is decoded.
  auto canvas = composeCanvas(record.imageData, width, height, record.getBgColor(), options.workers,
                              options.minThreadWork);
  if (!canvas) return forUser(Stage::Compose, canvas.error());
  if (auto written = png::WritePng(canvas->rows, output, options.workers, options.text); !written) {
    return forUser(Stage::Encode, written.error());
  }
  return {};
}

}  // namespace

Result<void> Extract(Thumbnailer& record, SeekableInput& input, ByteSink& output, int64_t width,
                     int64_t height, const ExtractOptions& options) {
  // An allocation that fails anywhere in the pipeline, loaders included,
  // ends the run with an error rather than an abort.
  return guardAllocation(
      [&] { return extract(record, input, output, width, height, options); });
}

}  // namespace ostrel::thumbnailer
