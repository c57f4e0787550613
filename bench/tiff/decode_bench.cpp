// Decoding representative previews with our decoder and with libtiff
// (TIFFReadEncodedStrip into a buffer) side by side, from the same bytes in
// memory, so the ratio can be read off.
//
//   bench/tiff/tiff_bench --benchmark_filter=Lzw
//   bench/tiff/tiff_bench --benchmark_filter=OneStrip   # whole vs in bands
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "tiff/decoder.hpp"
#include "tiff/deflate.hpp"
#include "tiff/lzw.hpp"

namespace {

// libtiff reading from and writing to memory.
struct MemoryFile {
  // The bytes stand for the file's contents and pos for its offset. The callbacks below get a
  // pointer to this struct as their handle, so it must outlive the TIFF opened on it.
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

// Gives a short count at the end of the data: with 100 bytes and pos at 90, a request for 20
// returns 10 and leaves pos at 100.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t left = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
  const uint64_t take = std::min<uint64_t>(left, static_cast<uint64_t>(n));
  std::memcpy(buf, f->bytes.data() + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // Grows only when the write passes the end, so libtiff can go back and patch earlier bytes, such
  // as the header's directory offset. After a seek past the end, resize fills the gap with zeros.
  if (f->pos + n > f->bytes.size()) f->bytes.resize(f->pos + n);
  std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
// toff_t is unsigned, so a backward move arrives as a huge value and works by wrapping: adding
// 2^64 - 4 to pos steps back 4 bytes.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  if (whence == SEEK_CUR) f->pos += off;
  if (whence == SEEK_END) f->pos = f->bytes.size() + off;
  return f->pos;
}
// Nothing to release here, because the caller owns the MemoryFile. makeFile relies on the bytes
// still being there after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the file can't be mapped, so it reads through memRead instead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

TIFF* openMemory(MemoryFile& f, const char* mode) {
  return TIFFClientOpen("memory", mode, &f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

// Photo is 8-bit RGB, three bytes per pixel; Page is one bit per pixel with 1 for ink.
enum class Content { Photo, Page };

// A photo-like RGB picture (smooth shapes with mild noise) or a bilevel
// page of text-like marks.
std::vector<uint8_t> makeFile(uint32_t width, uint32_t height, Content content, uint16_t compression,
                              uint16_t predictor, uint32_t rowsPerStrip = 0, uint32_t group3Options = 0) {
  MemoryFile f;
  TIFF* t = openMemory(f, "w");
  const bool page = content == Content::Page;
  const uint16_t samples = page ? 1 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Must precede the predictor, JPEG and Group 3 tags below: libtiff accepts those only once the
  // codec that defines them is selected.
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (page) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  } else if (compression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // The rows are supplied as RGB, and this mode has libtiff convert them to the YCbCr that the
    // file stores.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  // 1 means no prediction. Leaving the tag out then also spares the codecs that don't know it,
  // such as CCITT and PackBits.
  if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  if (group3Options != 0) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3Options);
  // The default depends on the row size, so it is asked for after the dimensions and sample layout
  // are set.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip ? rowsPerStrip : TIFFDefaultStripSize(t, 0));
  const size_t rowBytes = page ? (width + 7) / 8 : size_t{width} * 3;
  std::vector<uint8_t> row(rowBytes);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    // Page pixels are only ever ORed in, so ink from the previous row would otherwise remain.
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < width; ++x) {
      // A linear congruential generator modulo 2^32. The code below takes its top bits, as the low
      // bits of such a generator repeat after short periods.
      noise = noise * 1664525u + 1013904223u;
      if (page) {
        // Lines of "words": dark marks in bands, with gaps.
        const bool inLine = (y % 60) > 20 && (y % 60) < 44 && y > 200 && y < height - 200;
        // Columns fall into cells of 37 pixels, and each fifth cell is blank: 148 pixels of marks,
        // then a gap of 37. The outer 150 pixels stay white.
        const bool inWord = ((x / 37) % 5) != 4 && x > 150 && x < width - 150;
        // A fixed pattern inks 5 of 11 residues, and the noise adds about one in sixteen of the
        // other pixels, so runs are not strictly periodic.
        const bool ink = inLine && inWord && ((x * 7 + y * 3) % 11 < 5 || (noise >> 28) == 0);
        if (ink) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        const double fx = double(x) / width, fy = double(y) / height;
        const double shade = 0.5 + 0.5 * std::sin(fx * 9.0 + std::cos(fy * 7.0) * 2.0);
        const uint32_t grain = noise >> 29;
        // Grain is 0 to 7 and fx stays below 1, so red stays below 227. Green is at most 237 and
        // blue 210, so no channel overflows its byte.
        row[3 * x] = static_cast<uint8_t>(40 + 180 * fx + grain);
        row[3 * x + 1] = static_cast<uint8_t>(30 + 200 * shade * fy + grain);
        row[3 * x + 2] = static_cast<uint8_t>(90 + 120 * shade);
      }
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing flushes the last strip and the directory into f, so the bytes may be moved out only
  // afterwards.
  TIFFClose(t);
  return std::move(f.bytes);
}

// The name is both the benchmark's name and the key of the cache that holds the generated file, so
// it must be unique within its table. The two tables use separate caches and may share names.
struct Preview {
  const char* name;
  uint32_t width, height;
  Content content;
  uint16_t compression, predictor;
  uint32_t rowsPerStrip = 0;  // 0: libtiff's default
  uint32_t group3Options = 0;
};

// LzwRowStrips has one row per strip, 768 strips in all, so the cost of starting a strip weighs
// most; LzwOneStrip puts all 3000 rows into one.
const Preview kPreviews[] = {
    {"Lzw2_1024x768", 1024, 768, Content::Photo, COMPRESSION_LZW, 2},
    {"Lzw2_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_LZW, 2},
    {"Deflate_1024x768", 1024, 768, Content::Photo, COMPRESSION_ADOBE_DEFLATE, 1},
    {"Deflate_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_ADOBE_DEFLATE, 1},
    {"Jpeg_1024x768", 1024, 768, Content::Photo, COMPRESSION_JPEG, 1},
    {"Jpeg_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_JPEG, 1},
    {"G4_2480x3508", 2480, 3508, Content::Page, COMPRESSION_CCITTFAX4, 1},
    {"G3_2480x3508", 2480, 3508, Content::Page, COMPRESSION_CCITTFAX3, 1},
    {"G3TwoD_2480x3508", 2480, 3508, Content::Page, COMPRESSION_CCITTFAX3, 1, 0, GROUP3OPT_2DENCODING},
    {"PackBits_1024x768", 1024, 768, Content::Photo, COMPRESSION_PACKBITS, 1},
    {"Stored_1024x768", 1024, 768, Content::Photo, COMPRESSION_NONE, 1},
    {"LzwRowStrips_1024x768", 1024, 768, Content::Photo, COMPRESSION_LZW, 2, 1},
    {"LzwOneStrip_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_LZW, 2, 3000},
};

// An empty vector marks a file not generated yet. References into a std::map survive later
// insertions, so callers may keep the result.
const std::vector<uint8_t>& fileFor(const Preview& p) {
  static std::map<std::string, std::vector<uint8_t>> files;
  auto& f = files[p.name];
  if (f.empty()) {
    f = makeFile(p.width, p.height, p.content, p.compression, p.predictor, p.rowsPerStrip, p.group3Options);
  }
  return f;
}

// Our whole-raster decode on `workers` threads (the blocks of a row of
// blocks on one thread, rows of blocks shared out).
void BM_Ours(benchmark::State& state, const Preview* p, unsigned workers) {
  const auto& file = fileFor(*p);
  for (auto _ : state) {
    auto image = ostrel::tiff::Decode(file, {}, workers);
    if (!image) {
      state.SkipWithError(image.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(image->pix8.data());
  }
  // The rate counts one per pixel for RGB and bilevel alike: 786432 per iteration at 1024 x 768.
  // BM_Libtiff counts the same way, so the two can be compared directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * p->width * p->height);
  state.counters["file_bytes"] = double(file.size());
}

// libtiff, the decoder ours is measured against, decoding into a plain
// buffer; with `hugePages` the buffer gets the same transparent-huge-page
// advice our raster gets, so the decoding work alone can be compared too.
void BM_Libtiff(benchmark::State& state, const Preview* p, bool hugePages) {
  // A copy, made before timing starts, because libtiff's callbacks need a mutable MemoryFile while
  // the cached file is const.
  MemoryFile f{fileFor(*p), 0};
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    f.pos = 0;
    // Opening is inside the loop, since our Decode also starts from the bytes of the whole file.
    // The m in the mode turns off memory mapping.
    TIFF* t = openMemory(f, "rm");
    // Has libtiff deliver RGB instead of YCbCr. It comes before the strip size is asked for,
    // because the size of a subsampled strip depends on it.
    if (p->compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const tmsize_t stripSize = TIFFStripSize(t);
    // Each strip gets a full-sized slot even if the last has fewer rows, so s * stripSize is a
    // valid offset for all of them.
    const size_t total = static_cast<size_t>(stripSize) * TIFFNumberOfStrips(t);
    std::vector<uint8_t> buffer;
    // reserve obtains the memory without writing to it. The huge-page advice has to come before
    // resize, whose zero fill touches the pages for the first time.
    buffer.reserve(total);
    if (hugePages) ostrel::adviseHugePages(buffer.data(), total);
    buffer.resize(total);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
      if (TIFFReadEncodedStrip(t, s, buffer.data() + s * stripSize, stripSize) < 0) {
        state.SkipWithError("libtiff failed");
        break;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
    TIFFClose(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * p->width * p->height);
}

// One strip holding a whole picture, as stored, for the two ways a tall
// LZW or Deflate strip is decoded: whole into a buffer of its size, or a
// band of 64 rows at a time into one band buffer.
const Preview kOneStrips[] = {
    {"Lzw2_1024x1024", 1024, 1024, Content::Photo, COMPRESSION_LZW, 2},
    {"Lzw2_2048x2048", 2048, 2048, Content::Photo, COMPRESSION_LZW, 2},
    {"Lzw2_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_LZW, 2},
    {"LzwPage_8192x4096", 8192, 4096, Content::Page, COMPRESSION_LZW, 1},
    {"LzwPage_8192x16384", 8192, 16384, Content::Page, COMPRESSION_LZW, 1},
    {"Deflate_1024x1024", 1024, 1024, Content::Photo, COMPRESSION_ADOBE_DEFLATE, 1},
    {"Deflate_2048x2048", 2048, 2048, Content::Photo, COMPRESSION_ADOBE_DEFLATE, 1},
    {"Deflate_4000x3000", 4000, 3000, Content::Photo, COMPRESSION_ADOBE_DEFLATE, 1},
    {"DeflatePage_8192x4096", 8192, 4096, Content::Page, COMPRESSION_ADOBE_DEFLATE, 1},
    {"DeflatePage_8192x16384", 8192, 16384, Content::Page, COMPRESSION_ADOBE_DEFLATE, 1},
};

// decodedBytes is the size once the LZW or Deflate coding is undone. The strip benchmarks stop
// there: the predictor is not passed to the decoders, so its differences stay in the output.
struct RawStrip {
  std::vector<uint8_t> data;
  size_t rowBytes;
  size_t decodedBytes;
};

const RawStrip& rawStrip(const Preview& p) {
  static std::map<std::string, RawStrip> strips;
  RawStrip& strip = strips[p.name];
  if (strip.data.empty()) {
    // Passing the height as rows per strip puts the whole picture into strip 0.
    MemoryFile f{makeFile(p.width, p.height, p.content, p.compression, p.predictor, p.height), 0};
    TIFF* t = openMemory(f, "rm");
    uint64_t* counts = nullptr;
    // libtiff returns a pointer to its own array, which is valid until TIFFClose, so the count is
    // used before that.
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    strip.data.resize(counts[0]);
    TIFFReadRawStrip(t, 0, strip.data.data(), static_cast<tmsize_t>(strip.data.size()));
    TIFFClose(t);
    strip.rowBytes = p.content == Content::Page ? (p.width + 7) / 8 : size_t{p.width} * 3;
    strip.decodedBytes = strip.rowBytes * p.height;
  }
  return strip;
}

// Decoded whole into fresh memory, as a run gets it: the first touch of
// each page is part of the cost.
void BM_StripWhole(benchmark::State& state, const Preview* p) {
  const RawStrip& strip = rawStrip(*p);
  ostrel::tiff::Inflater inflater;
  ostrel::tiff::LzwDecoder lzw;
  for (auto _ : state) {
    // A new mapping per iteration has untouched pages, whereas a reused buffer would pay for page
    // faults just once.
    void* fresh = mmap(nullptr, strip.decodedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    ostrel::adviseHugePages(fresh, strip.decodedBytes);
    const std::span<uint8_t> out(static_cast<uint8_t*>(fresh), strip.decodedBytes);
    // LZW asked for the whole block in one piece decodes it whole.
    auto ok = p->compression == COMPRESSION_LZW ? lzw.start(strip.data, out.size()) : inflater.decode(strip.data, out);
    // LZW takes two calls, start with the total size and then next for the bytes; for Deflate the
    // decode call has already filled the buffer.
    if (ok && p->compression == COMPRESSION_LZW) ok = lzw.next(out);
    benchmark::DoNotOptimize(out.data());
    // Unmapped before the result is checked, so a failed decode releases its memory too.
    munmap(fresh, strip.decodedBytes);
    if (!ok) {
      state.SkipWithError(ok.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strip.decodedBytes));
  state.counters["file_bytes"] = double(strip.data.size());
}

// Handed out in bands of 64 rows into one band buffer.
void BM_StripInBands(benchmark::State& state, const Preview* p) {
  const RawStrip& strip = rawStrip(*p);
  std::vector<uint8_t> band(strip.rowBytes * ostrel::tiff::kStripBandRows);
  ostrel::tiff::LzwDecoder lzw;
  ostrel::tiff::Inflater inflater;
  const bool isLzw = p->compression == COMPRESSION_LZW;
  for (auto _ : state) {
    bool ok = bool(isLzw ? lzw.start(strip.data, strip.decodedBytes) : inflater.start(strip.data));
    // Each piece overwrites the one before, and the decoder carries its position from call to
    // call. At 64 rows per band, a 3000-row strip takes 47 calls, the last for 56 rows.
    for (size_t at = 0; ok && at < strip.decodedBytes; at += band.size()) {
      const auto piece = std::span(band).first(std::min(band.size(), strip.decodedBytes - at));
      ok = bool(isLzw ? lzw.next(piece) : inflater.next(piece));
      benchmark::DoNotOptimize(band.data());
    }
    if (!ok) {
      state.SkipWithError("strip refused");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(strip.decodedBytes));
  if (isLzw) state.counters["held_bytes"] = double(lzw.heldBytes());
}

// The initialiser runs before main and fills the benchmark registry; the variable exists for that
// effect alone. Both tables are defined above it, so they are ready by then.
[[maybe_unused]] const bool registered = [] {
  for (const Preview& p : kOneStrips) {
    // p is a reference, so &p points into the static table and stays valid when the benchmark runs
    // later. A loop over copies would leave a dangling pointer.
    benchmark::RegisterBenchmark((std::string("OneStrip/") + p.name + "/whole").c_str(), BM_StripWhole, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("OneStrip/") + p.name + "/in_bands").c_str(), BM_StripInBands, &p)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Preview& p : kPreviews) {
    benchmark::RegisterBenchmark((std::string(p.name) + "/ours").c_str(), BM_Ours, &p, 1u)
        ->Unit(benchmark::kMillisecond);
    // Timed by the wall clock, since the main thread's CPU time would not include work done on
    // another thread.
    benchmark::RegisterBenchmark((std::string(p.name) + "/ours_2_workers").c_str(), BM_Ours, &p, 2u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string(p.name) + "/libtiff").c_str(), BM_Libtiff, &p, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(p.name) + "/libtiff_hugepages").c_str(), BM_Libtiff, &p, true)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
