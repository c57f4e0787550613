// ZIP packages read from files on disk: recognising and loading a package
// with 10,000 members, one whose directory lists 23.3 million nameless
// entries besides, and loading a 50 MiB preview stored or Deflate-
// compressed. Peak resident memory is reported beside the time: the reader
// streams, so it should stay near the preview's own size, whatever the
// number of entries.
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/limits.hpp"
#include "file/file.hpp"
#include "file_input.hpp"
#include "nameless_entries.hpp"
#include "thumbnailer/io_utils.hpp"
#include "thumbnailer/processor.hpp"

namespace {

using ostrel::cli::FileInput;
using ostrel::thumbnailer::Thumbnailer;

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// Writes a package straight to a file, a megabyte at a time, so that making
// the fixture does not itself raise the process's peak memory.
class PackageWriter {
 public:
  explicit PackageWriter(const std::string& path) : out_(path, std::ios::binary | std::ios::trunc) {}

  void storedMember(const std::string& name, const std::string& content) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const uint64_t offset = begin(name, 0);
    out_.write(content.data(), static_cast<std::streamsize>(content.size()));
    finish(name, 0, offset, crc, content.size(), content.size());
  }

  // The Preview member: "QZ", two fields, colour, length, then an image of
  // `size` bytes that compresses about as well as a photo's raw pixels.
  void previewMember(uint32_t size, uint16_t method) {
    const uint64_t offset = begin("Preview", method);
    z_stream zs{};
    if (method == 8 && deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    uLong crc = 0;
    uint64_t compressed = 0;
    std::vector<uint8_t> out(1 << 20);
    auto emit = [&](const uint8_t* p, size_t n, bool last) {
      crc = crc32(crc, p, static_cast<uInt>(n));
      if (method == 0) {
        out_.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
        compressed += n;
        return;
      }
      zs.next_in = const_cast<uint8_t*>(p);
      zs.avail_in = static_cast<uInt>(n);
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        const size_t got = out.size() - zs.avail_out;
        out_.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(got));
        compressed += got;
      } while (zs.avail_out == 0 || (last && zs.avail_in > 0));
    };
    std::string head = "QZ";
    put32(head, 0);
    put32(head, 0);
    head += std::string("\x10\x20\x30\x00", 4);
    put32(head, size);
    emit(reinterpret_cast<const uint8_t*>(head.data()), head.size(), false);
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t seed = 1;
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
      for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        // A smooth ramp with some noise.
        chunk[i] = static_cast<uint8_t>(((done + i) >> 6) + ((seed >> 16) & 15));
      }
      done += n;
      emit(chunk.data(), n, done == size);
    }
    if (method == 8) deflateEnd(&zs);
    finish("Preview", method, offset, static_cast<uint32_t>(crc), compressed, head.size() + size);
  }

  // Lists `count` nameless entries in the directory, in front of the
  // members' own.
  void namelessEntries(uint64_t count) { nameless_ = count; }

  void close() {
    const uint64_t start = position();
    ostrel::bench::writeNamelessEntries(out_, nameless_);
    out_.write(directory_.data(), static_cast<std::streamsize>(directory_.size()));
    const uint64_t size = position() - start;
    if (size > 0xFFFFFFFF) throw std::runtime_error("the directory needs ZIP64");
    // The count is recorded in its low 16 bits, as writers without ZIP64 do.
    const uint64_t count = count_ + nameless_;
    std::string end;
    put32(end, 0x06054b50);
    put32(end, 0);
    put16(end, static_cast<uint16_t>(count));
    put16(end, static_cast<uint16_t>(count));
    put32(end, static_cast<uint32_t>(size));
    put32(end, static_cast<uint32_t>(start));
    put16(end, 0);
    out_.write(end.data(), static_cast<std::streamsize>(end.size()));
    out_.close();
    if (!out_) throw std::runtime_error("writing the fixture failed");
  }

 private:
  uint64_t position() { return static_cast<uint64_t>(out_.tellp()); }

  // A local header; its CRC and sizes are left zero, which the reader never
  // looks at.
  uint64_t begin(const std::string& name, uint16_t method) {
    const uint64_t offset = position();
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, 0);
    put16(h, method);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<uint16_t>(name.size()));
    put16(h, 0);
    h += name;
    out_.write(h.data(), static_cast<std::streamsize>(h.size()));
    return offset;
  }

  void finish(const std::string& name, uint16_t method, uint64_t offset, uint32_t crc,
              uint64_t compressed, uint64_t size) {
    std::string& d = directory_;
    put32(d, 0x02014b50);
    put16(d, 0x031E);
    put16(d, 20);
    put16(d, 0);
    put16(d, method);
    put32(d, 0);
    put32(d, crc);
    put32(d, static_cast<uint32_t>(compressed));
    put32(d, static_cast<uint32_t>(size));
    put16(d, static_cast<uint16_t>(name.size()));
    put32(d, 0);  // extra and comment lengths
    put32(d, 0);  // disk, internal attributes
    put32(d, 0);  // external attributes
    put32(d, static_cast<uint32_t>(offset));
    d += name;
    ++count_;
  }

  std::ofstream out_;
  std::string directory_;
  uint64_t count_ = 0;
  uint64_t nameless_ = 0;
};

std::string fixturePath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("ostrel-zip-bench-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// Members named like a real package's parts, then SysInfo and Preview last,
// so that both searches walk the whole list.
std::string makePackage(const std::string& name, int members, uint32_t previewSize,
                        uint16_t method, uint64_t nameless = 0) {
  const std::string path = fixturePath(name);
  PackageWriter w(path);
  w.namelessEntries(nameless);
  for (int i = 0; i < members; ++i) {
    w.storedMember("Pages/page" + std::to_string(i) + ".xml", "<page n=\"" + std::to_string(i) + "\"/>");
  }
  w.storedMember("SysInfo", "version=1");
  w.previewMember(previewSize, method);
  w.close();
  return path;
}

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void loadPackage(benchmark::State& state, const std::string& path, uint32_t previewSize) {
  auto file = ostrel::file::File::openRead(path);
  if (!file) {
    state.SkipWithError(file.error().message.c_str());
    return;
  }
  FileInput input(*file);
  const auto size = ostrel::thumbnailer::getReaderSize(input);
  for (auto _ : state) {
    Thumbnailer record;
    record.loadThumbnailData(input, *size);
    if (record.imageData.size() != previewSize) {
      state.SkipWithError("the preview did not load");
      break;
    }
    benchmark::DoNotOptimize(record.imageData.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * previewSize);
  state.counters["peak_rss_MiB"] = peakRssMiB();
  state.counters["preview_MiB"] = previewSize / 1048576.0;
  std::filesystem::remove(path);
}

// Recognising the package and loading a small preview: the central
// directory of 10,002 entries is located and walked.
void BM_Package10000Members(benchmark::State& state) {
  const std::string path = makePackage("members.zip", 10000, 4096, 8);
  loadPackage(state, path, 4096);
}
BENCHMARK(BM_Package10000Members)->Unit(benchmark::kMillisecond);

// The same with 23.3 million nameless entries in front, a 1 GB directory:
// walked once, a window at a time, keeping none of them.
void BM_Package23MNamelessEntries(benchmark::State& state) {
  const std::string path = makePackage("nameless.zip", 10000, 4096, 8, 23'300'000);
  loadPackage(state, path, 4096);
}
BENCHMARK(BM_Package23MNamelessEntries)->Unit(benchmark::kMillisecond);

// Loading the largest preview allowed, stored (0) or Deflate (8).
void BM_Preview50MiB(benchmark::State& state) {
  const auto method = static_cast<uint16_t>(state.range(0));
  const std::string path = makePackage("preview" + std::to_string(method) + ".zip", 0,
                                       ostrel::kMaxPreviewBytes, method);
  loadPackage(state, path, ostrel::kMaxPreviewBytes);
}
BENCHMARK(BM_Preview50MiB)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
