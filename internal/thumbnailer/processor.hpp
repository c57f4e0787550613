// Extraction pipeline: recognises the document's container, loads the
// preview record, decodes it and writes the thumbnail.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/buffer.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "base/parallel.hpp"
#include "png/png_writer.hpp"
#include "raster/image.hpp"
#include "thumbnailer/io_utils.hpp"

namespace ostrel::thumbnailer {

// Header of a single-stream document, at offset 0, 12 bytes little-endian.
struct SysInfoBase {
  uint16_t signature = 0;  // "QZ"
  int32_t version = 0;
  uint16_t maxClSize = 0;  // read, not used
  int32_t sysAddres = 0;   // read, not used
};

// Versions up to this one carry no searchable preview.
inline constexpr int32_t kLastVersionWithoutPreview = 0x0600001D;
// From this version on the marker is written in UTF-16LE.
inline constexpr int32_t kFirstUtf16MarkerVersion = 0x0A001000;

// State of one extraction. Extract clears it first, so one record can serve
// any number of extractions one after another.
struct Thumbnailer {
  bool fileLoaded = false;   // loadThumbnailData has run
  bool fileTested = false;   // testFormat has run
  bool zipArchive = false;   // the document is a ZIP package
  bool dataPresent = false;  // a preview was located
  int64_t posBeginRead = 0;  // single-stream: offset of the next read
  ByteBuffer imageData;            // the preview's TIFF bytes, or empty
  int32_t version = 0;             // single-stream header version
  std::array<uint8_t, 4> backgroundColor{};  // blue, green, red, fourth byte

  // Identifies the container once, then loads the preview once. Reports
  // nothing: the outcome is `dataPresent` and `imageData`.
  void loadThumbnailData(SeekableInput& input, int64_t size);
  void testFormat(SeekableInput& input, int64_t size);

  // True when the input starts with a single-stream header; then searches
  // for the preview marker.
  bool testRegularFormat(SeekableInput& input);
  // Reads the preview record at posBeginRead.
  void loadFromRegularFile(SeekableInput& input);

  // True when the input opens as a ZIP archive listing a member named
  // exactly "SysInfo". Changes no field.
  bool testZipFormat(SeekableInput& input, int64_t size);
  // Reads the preview record from the first member named exactly "Preview";
  // fills backgroundColor and imageData.
  void loadFromZipFile(SeekableInput& input, int64_t size);

  // The stored colour as opaque RGBA; all four bytes zero mean white.
  raster::Rgba8 getBgColor() const;
};

// What the run settles once, before extracting.
struct ExtractOptions {
  // The most threads a stage may use (MachineWorkers() in the program). The
  // output never depends on it.
  unsigned workers = 1;
  // The work a thread must have before a stage starts it (ThreadsForWork);
  // 0 runs every stage on all workers. The output never depends on it.
  uint64_t minThreadWork = kMinThreadWork;
  // tEXt chunks for the PNG, after its header; none for a plain thumbnail.
  std::span<const png::TextChunk> text{};
};

// Writes a PNG thumbnail of the document to `output`. width and height are
// at least 1. Every failure's text is the sentence the user reads.
Result<void> Extract(Thumbnailer& record, SeekableInput& input, ByteSink& output, int64_t width,
                     int64_t height, const ExtractOptions& options = {});

}  // namespace ostrel::thumbnailer
