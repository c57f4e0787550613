// Hostile documents through the real program: each shape is written to a
// temporary folder and the program is run on it at the boxes named, one
// process a run, its CPU time (user + system), wall time and peak RSS set
// against the bound the shape must meet. A run over its bound is reported,
// not failed: this exits non-zero only when a document cannot be made or
// the program cannot be run.
//
//   build/bench/bench/hostile/hostile_documents_bench [--program PATH]
//       [--cpu-cap SECONDS] [--only TEXT]
//
// Bounds: 1 s of CPU at boxes up to 1024 x 1024 and in proportion to the
// canvas beyond; 0.1 s for the packages whose strips or tiles share huge
// JPEGTables; 0.2 s for 1 GiB of single-stream document without its marker.
// Where memory is bounded too (the wide pages, the widest boxes, the package
// of nameless entries), peak RSS must stay within the preview record, the
// intermediate raster (preview height x fitted width) and 16 MiB.
// A run is stopped at --cpu-cap seconds of CPU (default 30) and reported as
// cut: some shapes cost hours on a build without their fix.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/document.hpp"
#include "support/files.hpp"
#include "support/jpeg_stream.hpp"
#include "support/tiff_builder.hpp"
#include "support/tiff_encoders.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = ostrel::testing;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kSlack = 16 * kMiB;

// What a maker tells the runner about the document it wrote: its preview,
// for the memory bound.
struct Made {
  uint64_t fileBytes = 0;    // the document's length (apparent, for sparse files)
  uint64_t recordBytes = 0;  // the preview's TIFF bytes
  uint32_t width = 0;        // the preview's size
  uint32_t height = 0;
  uint32_t pixelBytes = 1;  // a pixel of the intermediate raster: 1 gray, 4 colour
};

struct Shape {
  std::string name;
  std::vector<std::string> boxes;
  double cpuBound = 0;  // seconds; 0: 1 s per 1024 x 1024 of canvas, at least 1 s
  bool memoryBound = false;
  std::function<Made(const fs::path&)> make;
};

// --- Documents -------------------------------------------------------------

Made writeDocument(const fs::path& file, const Bytes& bytes, const Bytes& tiff, uint32_t width, uint32_t height,
                   uint32_t pixelBytes) {
  if (!t::writeFile(file, bytes)) throw std::runtime_error("cannot write " + file.string());
  return {bytes.size(), tiff.size(), width, height, pixelBytes};
}

Made singleStream(const fs::path& file, const Bytes& tiff, uint32_t width, uint32_t height, uint32_t pixelBytes) {
  return writeDocument(file, t::makeDocument(tiff), tiff, width, height, pixelBytes);
}

Bytes packageOf(const Bytes& tiff) {
  return t::ZipBuilder{}.add("SysInfo", {'s', 'y', 's'}).add("Preview", t::previewMember(tiff)).build();
}

Made package(const fs::path& file, const Bytes& tiff, uint32_t width, uint32_t height, uint32_t pixelBytes) {
  return writeDocument(file, packageOf(tiff), tiff, width, height, pixelBytes);
}

// JPEGTables as the hostile files carry them: SOI, `bytes` of RST markers,
// EOI.
Bytes rstTables(uint64_t bytes) { return t::paddedTables({0xFF, 0xD8, 0xFF, 0xD9}, bytes + 4); }

// `count` 8 x 8 strips, every one the same gray stream, sharing the tables.
Bytes jpegStrips(uint32_t count, uint64_t tableBytes) {
  const Bytes tables = rstTables(tableBytes);
  return t::imageEntries(8, 8 * count, {8}, 1)
      .add(t::kCompression, t::kShort, {7})
      .add(t::kRowsPerStrip, t::kLong, {8})
      .addRaw(t::kJpegTables, t::kUndefined, static_cast<uint32_t>(tables.size()), tables)
      .strips({t::flatJpeg(8, 8, 1, false).image}, t::kLong, std::vector<size_t>(count, 0))
      .build();
}

// across x down 16 x 16 tiles, every one the same gray stream.
Bytes jpegTiles(uint32_t across, uint32_t down, uint64_t tableBytes) {
  const Bytes tables = rstTables(tableBytes);
  return t::imageEntries(16 * across, 16 * down, {8}, 1)
      .add(t::kCompression, t::kShort, {7})
      .add(t::kTileWidth, t::kLong, {16})
      .add(t::kTileLength, t::kLong, {16})
      .addRaw(t::kJpegTables, t::kUndefined, static_cast<uint32_t>(tables.size()), tables)
      .tiles({t::flatJpeg(16, 16, 1, false).image}, t::kLong, std::vector<size_t>(size_t{across} * down, 0))
      .build();
}

// A white page in Group 4: every row one V0 code against the white row
// above, so a page of any width costs a bit a row.
Bytes whiteG4Page(uint32_t width, uint32_t height) {
  return t::imageEntries(width, height, {1}, 0)
      .add(t::kCompression, t::kShort, {4})
      .strips({Bytes((height + 7) / 8, 0xFF)})
      .build();
}

// A 16384 x 16384 page of zeros in one Deflate strip.
Bytes deflatePage(std::vector<uint32_t> bits, uint32_t photometric, bool predictor, bool extraAlpha = false,
                  bool palette = false) {
  constexpr uint32_t kSide = 16384;
  uint64_t pixelBits = 0;
  for (uint32_t b : bits) pixelBits += b;
  const size_t samples = bits.size();
  const uint32_t depth = bits.front();
  t::TiffBuilder b = t::imageEntries(kSide, kSide, std::move(bits), photometric);
  b.add(t::kCompression, t::kShort, {8}).add(t::kSamplesPerPixel, t::kShort, {static_cast<uint32_t>(samples)});
  if (predictor) b.add(t::kPredictor, t::kShort, {2});
  if (extraAlpha) b.add(t::kExtraSamples, t::kShort, {2});
  // At most 256 colours, whatever the depth of the indices.
  if (palette) b.add(t::kColorMap, t::kShort, std::vector<uint32_t>(3 * (size_t{1} << std::min(depth, 8u)), 0x8000));
  return b.strips({t::encodeDeflateZeros(uint64_t{kSide} * kSide * pixelBits / 8)}).build();
}

// 16384 x 16384 CMYK, one PackBits strip a plane, every row of zeros in
// runs of 128.
Bytes planarCmykPackBits() {
  constexpr uint32_t kSide = 16384;
  Bytes plane;
  plane.reserve(size_t{kSide} * kSide / 64);
  for (size_t made = 0; made < size_t{kSide} * kSide; made += 128) plane.insert(plane.end(), {0x81, 0});
  return t::imageEntries(kSide, kSide, {8, 8, 8, 8}, 5)
      .add(t::kCompression, t::kShort, {32773})
      .add(t::kSamplesPerPixel, t::kShort, {4})
      .add(t::kPlanarConfiguration, t::kShort, {2})
      .strips({plane, plane, plane, plane})
      .build();
}

// A package whose central directory holds `count` nameless entries, all
// before SysInfo and Preview, so that every one is read. Written as it is
// made: the directory alone can be a gigabyte.
Made namelessPackage(const fs::path& file, uint64_t count) {
  const Bytes tiff = t::imageEntries(64, 48, {8}, 1).strips({Bytes(64 * 48, 128)}).build();
  const Bytes base = packageOf(tiff);
  constexpr size_t kEnd = 22;
  constexpr uint32_t kEntryBytes = 46;
  const size_t endAt = base.size() - kEnd;
  if (std::memcmp(base.data() + endAt, "PK\5\6", 4) != 0) throw std::runtime_error("unexpected end record");
  const uint32_t directoryAt = base[endAt + 16] | base[endAt + 17] << 8 | base[endAt + 18] << 16 |
                               uint32_t{base[endAt + 19]} << 24;
  const uint64_t directoryBytes = uint64_t{kEntryBytes} * count + (endAt - directoryAt);
  if (directoryBytes > UINT32_MAX) throw std::runtime_error("directory too large for a classic end record");

  Bytes entry;
  t::appendLe32(entry, 0x02014b50);
  t::appendLe16(entry, 0x031E);
  t::appendLe16(entry, 20);
  entry.resize(kEntryBytes, 0);  // no flags, stored, no name, offset 0
  Bytes chunk;
  for (int i = 0; i < 1 << 16; ++i) chunk.insert(chunk.end(), entry.begin(), entry.end());

  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  auto put = [&](const uint8_t* p, size_t n) { out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n)); };
  put(base.data(), directoryAt);
  for (uint64_t left = count; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, 1 << 16);
    put(chunk.data(), n * kEntryBytes);
    left -= n;
  }
  put(base.data() + directoryAt, endAt - directoryAt);
  Bytes end(base.begin() + static_cast<ptrdiff_t>(endAt), base.end());
  // Counts modulo 65536, as a classic end record holds them.
  const auto entries = static_cast<uint16_t>(count + 2);
  t::storeLe16At(end, 8, entries);
  t::storeLe16At(end, 10, entries);
  t::storeLe32At(end, 12, static_cast<uint32_t>(directoryBytes));
  put(end.data(), end.size());
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return {fs::file_size(file), tiff.size(), 64, 48, 1};
}

// "QZ", a version that promises the marker, then nothing but a hole.
Made sparseWithoutMarker(const fs::path& file, uint64_t size) {
  const Bytes header = t::documentHeader(t::kAsciiMarkerVersion);
  if (!t::writeFile(file, header) || truncate(file.c_str(), static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("cannot make the sparse file " + file.string());
  }
  return {size, 0, 0, 0, 1};
}

std::vector<Shape> shapes(const fs::path& sample) {
  const auto copySample = [sample](const fs::path& file) {
    fs::copy_file(sample, file, fs::copy_options::overwrite_existing);
    const uint64_t size = fs::file_size(file);
    return Made{size, size, 320, 200, 4};
  };
  const auto strips = [](uint32_t count, uint64_t tables, bool asPackage) {
    return [=](const fs::path& file) {
      const Bytes tiff = jpegStrips(count, tables);
      return asPackage ? package(file, tiff, 8, 8 * count, 1) : singleStream(file, tiff, 8, 8 * count, 1);
    };
  };
  const auto tiles = [](uint32_t across, uint32_t down, uint64_t tables) {
    return [=](const fs::path& file) { return package(file, jpegTiles(across, down, tables), 16 * across, 16 * down, 1); };
  };
  const auto g4 = [](uint32_t width, uint32_t height) {
    return [=](const fs::path& file) { return singleStream(file, whiteG4Page(width, height), width, height, 1); };
  };
  const auto deflate16k = [](std::vector<uint32_t> bits, uint32_t photometric, bool predictor, bool alpha,
                             bool palette, uint32_t pixelBytes) {
    return [=](const fs::path& file) {
      return package(file, deflatePage(bits, photometric, predictor, alpha, palette), 16384, 16384, pixelBytes);
    };
  };
  const std::string widest = "268435456x1";
  return {
      {"the sample (for scale)", {"256x256"}, 0, false, copySample},
      {"package, 1,000 JPEG strips sharing 4 MB of RST tables", {"256x256"}, 0.1, false, strips(1000, 4000000, true)},
      {"package, 1,000 JPEG strips sharing 40 MB of RST tables", {"256x256"}, 0.1, false, strips(1000, 40000000, true)},
      {"package, 1,000 JPEG tiles sharing 45 MB of RST tables", {"256x256"}, 0.1, false, tiles(40, 25, 45000000)},
      {"package, 10,000 JPEG tiles sharing 45 MB of RST tables", {"256x256"}, 0.1, false, tiles(100, 100, 45000000)},
      {"package, 128,881 JPEG tiles sharing 45 MB of RST tables", {"256x256"}, 0.1, false, tiles(359, 359, 45000000)},
      {"single-stream, 1,000 JPEG strips sharing 900 KB of RST tables", {"256x256"}, 0, false, strips(1000, 900000, false)},
      {"white G4 page 478,000 x 561", {"256x256"}, 0, true, g4(478000, 561)},
      {"white G4 page 955,000 x 281", {"1024x1024"}, 0, true, g4(955000, 281)},
      {"white G4 page 1,910,000 x 140", {"256x256", "4096x4096"}, 0, true, g4(1910000, 140)},
      {"white G4 page 67,108,864 x 4", {"16777216x1"}, 0, true, g4(67108864, 4)},
      {"white G4 page 268,435,456 x 1", {widest}, 0, true, g4(268435456, 1)},
      {"the sample at the widest box", {widest}, 0, true, copySample},
      {"package, 2,330,000 nameless directory entries", {"256x256"}, 0, true,
       [](const fs::path& file) { return namelessPackage(file, 2330000); }},
      {"package, 23,300,000 nameless directory entries", {"256x256"}, 0, true,
       [](const fs::path& file) { return namelessPackage(file, 23300000); }},
      {"single-stream without marker, sparse 1 GiB", {"256x256"}, 0.2, false,
       [](const fs::path& file) { return sparseWithoutMarker(file, kGiB); }},
      {"single-stream without marker, sparse 10 GiB", {"256x256"}, 0, false,
       [](const fs::path& file) { return sparseWithoutMarker(file, 10 * kGiB); }},
      {"single-stream without marker, sparse 1 TiB", {"256x256"}, 0, false,
       [](const fs::path& file) { return sparseWithoutMarker(file, 1024 * kGiB); }},
      {"package, 16384^2 RGBA, one Deflate strip", {"256x256", "1024x1024"}, 0, false,
       deflate16k({8, 8, 8, 8}, 2, false, true, false, 4)},
      {"package, 16384^2 CMYK, one Deflate strip, Predictor 2", {"256x256", "1024x1024"}, 0, false,
       deflate16k({8, 8, 8, 8}, 5, true, false, false, 4)},
      {"package, 16384^2 planar CMYK PackBits", {"256x256", "4096x4096"}, 0, false,
       [](const fs::path& file) { return package(file, planarCmykPackBits(), 16384, 16384, 4); }},
      {"package, 16384^2 palette, one Deflate strip", {"256x256"}, 0, false,
       deflate16k({8}, 3, false, false, true, 4)},
      {"package, 16384^2 palette of 16-bit indices, one Deflate strip", {"256x256"}, 0, false,
       deflate16k({16}, 3, false, false, true, 4)},
  };
}

// --- Runs ------------------------------------------------------------------

// Makes the document in a child process, so that the runner, whose children
// start with a copy of its memory, stays small and their peak RSS is their
// own.
std::optional<Made> makeInChild(const Shape& shape, const fs::path& file) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(channel[0]);
    try {
      const Made made = shape.make(file);
      _exit(write(channel[1], &made, sizeof made) == sizeof made ? 0 : 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", shape.name.c_str(), e.what());
      _exit(1);
    }
  }
  close(channel[1]);
  Made made;
  const ssize_t got = read(channel[0], &made, sizeof made);
  close(channel[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof made || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return made;
}

struct Outcome {
  std::string message;  // the program's line without its date and time, or how it was stopped
  bool cut = false;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  uint64_t peakRssBytes = 0;
};

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<Outcome> runProgram(const std::string& program, const fs::path& input, const fs::path& output,
                                  const std::string& box, unsigned cpuCap) {
  const fs::path log = output.string() + ".log";
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(logFd, 2) < 0) _exit(127);
    const rlimit cpu{cpuCap, cpuCap + 1};
    setrlimit(RLIMIT_CPU, &cpu);
    // Past the cap in wall time too, whatever it waits for.
    alarm(4 * cpuCap + 10);
    execl(program.c_str(), program.c_str(), input.c_str(), output.c_str(), box.c_str(), nullptr);
    _exit(127);
  }
  close(logFd);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  Outcome o;
  o.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  o.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  o.peakRssBytes = uint64_t(usage.ru_maxrss) * 1024;
  std::string line = firstLine(log);
  fs::remove(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && line.empty()) return std::nullopt;
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    o.cut = sig == SIGXCPU || sig == SIGALRM;
    o.message = sig == SIGXCPU   ? "cut at the CPU cap"
                : sig == SIGALRM ? "cut at the wall-time cap"
                                 : std::string("killed by ") + strsignal(sig);
    return o;
  }
  // "YYYY/MM/DD HH:MM:SS message"
  const size_t date = line.find(' ');
  const size_t time = date == std::string::npos ? date : line.find(' ', date + 1);
  o.message = time == std::string::npos ? line : line.substr(time + 1);
  if (o.message.starts_with("Thumbnail generated successfully")) o.message = "ok";
  return o;
}

std::optional<std::pair<uint64_t, uint64_t>> parseBox(const std::string& box) {
  const size_t x = box.find('x');
  if (x == std::string::npos) return std::nullopt;
  return std::pair{std::stoull(box.substr(0, x)), std::stoull(box.substr(x + 1))};
}

// The preview's rows at the width it is scaled to.
uint64_t intermediateBytes(const Made& m, uint64_t boxWidth, uint64_t boxHeight) {
  if (m.width == 0 || m.height == 0) return 0;
  // Width-limited when w / h >= W / H.
  const long double w = m.width;
  const long double h = m.height;
  const long double fitted = w * boxHeight >= h * boxWidth ? boxWidth : std::ceil(w * boxHeight / h);
  return static_cast<uint64_t>(fitted * h * m.pixelBytes);
}

std::string size(uint64_t bytes) {
  char text[32];
  if (bytes >= kGiB) {
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(kGiB));
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(kMiB));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

int usage() {
  std::fprintf(stderr, "usage: hostile_documents_bench [--program PATH] [--cpu-cap SECONDS] [--only TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = OSTREL_PROGRAM;
  unsigned cpuCap = 30;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--program") {
      program = argv[++i];
    } else if (arg == "--cpu-cap") {
      cpuCap = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--only") {
      only = argv[++i];
    } else {
      return usage();
    }
  }

  std::optional<t::TempDir> folder;
  try {
    folder.emplace("ostrel-hostile-");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no temporary folder: %s\n", e.what());
    return 1;
  }
  const fs::path& dir = folder->path();

  std::printf("program %s, CPU cap %u s; CPU = user + system\n\n", program.c_str(), cpuCap);
  std::printf("%-62s %-11s %9s %7s %7s %10s %7s %10s  %-8s %s\n", "shape", "box", "file", "CPU s", "wall s",
              "peak RSS", "CPU max", "RSS max", "verdict", "outcome");
  std::fflush(stdout);
  bool ok = true;
  for (const Shape& shape : shapes(fs::path(OSTREL_SOURCE_DIR) / "samples" / "sample.ostrel")) {
    if (!only.empty() && shape.name.find(only) == std::string::npos) continue;
    const fs::path input = dir / "document";
    const auto made = makeInChild(shape, input);
    if (!made) {
      std::fprintf(stderr, "could not make: %s\n", shape.name.c_str());
      ok = false;
      continue;
    }
    for (const std::string& box : shape.boxes) {
      const auto wh = parseBox(box);
      const auto run = runProgram(program, input, dir / "thumbnail.png", box, cpuCap);
      fs::remove(dir / "thumbnail.png");
      if (!wh || !run) {
        std::fprintf(stderr, "could not run %s on: %s at %s\n", program.c_str(), shape.name.c_str(), box.c_str());
        ok = false;
        continue;
      }
      const long double canvas = static_cast<long double>(wh->first) * wh->second;
      const double cpuBound =
          shape.cpuBound > 0 ? shape.cpuBound : static_cast<double>(std::max<long double>(1, canvas / (1 << 20)));
      const uint64_t rssBound =
          shape.memoryBound ? made->recordBytes + intermediateBytes(*made, wh->first, wh->second) + kSlack : 0;
      const bool overCpu = run->cut || run->cpuSeconds > cpuBound;
      const bool overRss = shape.memoryBound && run->peakRssBytes > rssBound;
      // Cut below its bound, a run says nothing about the bound.
      const bool unknown = run->cut && cpuCap < cpuBound && !overRss;
      const char* verdict = unknown             ? "cut"
                            : overCpu && overRss ? "over CPU,RSS"
                            : overCpu            ? "over CPU"
                            : overRss            ? "over RSS"
                                                 : "within";
      char cpuText[16];
      std::snprintf(cpuText, sizeof cpuText, "%s%.3f", run->cut ? ">" : "", run->cpuSeconds);
      char boundText[16];
      std::snprintf(boundText, sizeof boundText, "%g", cpuBound);
      std::printf("%-62s %-11s %9s %7s %7.3f %10s %7s %10s  %-8s %s\n", shape.name.c_str(), box.c_str(),
                  size(made->fileBytes).c_str(), cpuText, run->wallSeconds, size(run->peakRssBytes).c_str(),
                  boundText, shape.memoryBound ? size(rssBound).c_str() : "-", verdict, run->message.c_str());
      std::fflush(stdout);
    }
    fs::remove(input);
  }
  return ok ? 0 : 1;
}
