// ZIP fixtures: archives built byte for byte by ZipBuilder, and archives
// made by the real tools (Python's zipfile, Info-ZIP zip) at test time.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/document.hpp"
#include "support/files.hpp"

namespace ostrel::testing {

inline void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void appendLe64(std::vector<uint8_t>& out, uint64_t v) {
  appendLe32(out, static_cast<uint32_t>(v));
  appendLe32(out, static_cast<uint32_t>(v >> 32));
}

inline void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void append(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

inline void storeLe16At(std::vector<uint8_t>& bytes, size_t pos, uint16_t v) {
  bytes.at(pos + 1) = static_cast<uint8_t>(v >> 8);
  bytes.at(pos) = static_cast<uint8_t>(v);
}

inline void storeLe32At(std::vector<uint8_t>& bytes, size_t pos, uint32_t v) {
  storeLe16At(bytes, pos, static_cast<uint16_t>(v));
  storeLe16At(bytes, pos + 2, static_cast<uint16_t>(v >> 16));
}

inline uint32_t crc32Of(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Raw Deflate (no zlib header), as ZIP stores it.
inline std::vector<uint8_t> rawDeflate(std::span<const uint8_t> data, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Content of a package's Preview member: "QZ", two uninterpreted 32-bit
// fields, then the preview record (colour, length, image).
inline std::vector<uint8_t> previewMember(std::span<const uint8_t> image,
                                          std::array<uint8_t, 4> background = {},
                                          std::string_view signature = "QZ") {
  std::vector<uint8_t> out;
  append(out, signature);
  appendLe32(out, 0x11111111);
  appendLe32(out, 0x22222222);
  append(out, previewRecord(image, background));
  return out;
}

enum class Descriptor { None, Signed, Unsigned };

inline constexpr uint8_t kZip64Uncompressed = 1;
inline constexpr uint8_t kZip64Compressed = 2;
inline constexpr uint8_t kZip64Offset = 4;
inline constexpr uint8_t kZip64All = 7;

struct ZipEntry {
  std::string name;  // raw bytes
  std::vector<uint8_t> content;
  // 0 stores and 8 deflates `content`; any other method stores it as is.
  uint16_t method = 8;
  uint16_t flags = 0;
  Descriptor descriptor = Descriptor::None;  // also sets flag bit 3
  // Central fields set to all-ones, their values in a ZIP64 extra field.
  uint8_t zip64Fields = 0;  // kZip64Uncompressed | kZip64Compressed | kZip64Offset
  // Overrides of what the headers record; unset means the true value.
  std::optional<uint32_t> centralCrc;
  std::optional<uint32_t> localCrc;
  std::optional<uint32_t> descriptorCrc;
  std::optional<uint64_t> recordedSize;  // uncompressed size in the directory
  std::optional<std::vector<uint8_t>> data;  // data bytes instead of the encoded content
  std::optional<std::string> localName;
  std::optional<uint16_t> localMethod;
  std::optional<uint32_t> localSignature;
  std::vector<uint8_t> localExtra;
  std::vector<uint8_t> centralExtra;  // after the ZIP64 extra, if any
};

inline ZipEntry makeEntry(std::string name, std::vector<uint8_t> content, uint16_t method = 8) {
  ZipEntry e;
  e.name = std::move(name);
  e.content = std::move(content);
  e.method = method;
  return e;
}

struct ZipBuilder {
  std::vector<ZipEntry> entries;
  std::vector<uint8_t> prefix;  // prepended; recorded offsets leave it out
  bool adjustOffsets = false;   // recorded offsets count the prefix
  std::vector<uint8_t> gap;     // between the directory and the end record
  std::vector<uint8_t> comment;
  std::optional<uint64_t> recordedCount;
  // A ZIP64 end record and locator, with the classic fields all-ones.
  bool zip64End = false;
  // Central directory order as indexes into entries; default: data order.
  std::vector<size_t> centralOrder;

  ZipBuilder& add(std::string name, std::vector<uint8_t> content, uint16_t method = 8) {
    entries.push_back(makeEntry(std::move(name), std::move(content), method));
    return *this;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out = prefix;
    const uint64_t shift = adjustOffsets ? prefix.size() : 0;
    struct Placed {
      uint64_t offset, compressedSize;
    };
    std::vector<Placed> placed;
    for (const auto& e : entries) {
      const std::vector<uint8_t> data =
          e.data ? *e.data : e.method == 8 ? rawDeflate(e.content) : e.content;
      const uint32_t crc = crc32Of(e.content);
      const uint16_t flags = e.flags | (e.descriptor != Descriptor::None ? 8 : 0);
      const std::string& localName = e.localName ? *e.localName : e.name;
      placed.push_back({out.size() - prefix.size() + shift, data.size()});
      appendLe32(out, e.localSignature.value_or(0x04034b50));
      appendLe16(out, 20);
      appendLe16(out, flags);
      appendLe16(out, e.localMethod.value_or(e.method));
      appendLe32(out, 0);  // time and date
      appendLe32(out, e.localCrc.value_or(crc));
      appendLe32(out, static_cast<uint32_t>(data.size()));
      appendLe32(out, static_cast<uint32_t>(e.content.size()));
      appendLe16(out, static_cast<uint16_t>(localName.size()));
      appendLe16(out, static_cast<uint16_t>(e.localExtra.size()));
      append(out, localName);
      append(out, e.localExtra);
      append(out, data);
      if (e.descriptor == Descriptor::Signed) appendLe32(out, 0x08074b50);
      if (e.descriptor != Descriptor::None) {
        appendLe32(out, e.descriptorCrc.value_or(crc));
        appendLe32(out, static_cast<uint32_t>(data.size()));
        appendLe32(out, static_cast<uint32_t>(e.content.size()));
      }
    }

    const uint64_t directoryOffset = out.size() - prefix.size() + shift;
    std::vector<size_t> order = centralOrder;
    if (order.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
    }
    for (size_t i : order) {
      const auto& e = entries[i];
      const uint64_t size = e.recordedSize.value_or(e.content.size());
      std::vector<uint8_t> extra;
      const bool bigU = e.zip64Fields & kZip64Uncompressed;
      const bool bigC = e.zip64Fields & kZip64Compressed;
      const bool bigO = e.zip64Fields & kZip64Offset;
      if (e.zip64Fields != 0) {
        appendLe16(extra, 0x0001);
        appendLe16(extra, static_cast<uint16_t>(8 * (bigU + bigC + bigO)));
        if (bigU) appendLe64(extra, size);
        if (bigC) appendLe64(extra, placed[i].compressedSize);
        if (bigO) appendLe64(extra, placed[i].offset);
      }
      append(extra, e.centralExtra);
      appendLe32(out, 0x02014b50);
      appendLe16(out, 0x031E);  // made by: Unix, 3.0
      appendLe16(out, 20);
      appendLe16(out, e.flags | (e.descriptor != Descriptor::None ? 8 : 0));
      appendLe16(out, e.method);
      appendLe32(out, 0);
      appendLe32(out, e.centralCrc.value_or(crc32Of(e.content)));
      appendLe32(out, bigC ? 0xFFFFFFFF : static_cast<uint32_t>(placed[i].compressedSize));
      appendLe32(out, bigU ? 0xFFFFFFFF : static_cast<uint32_t>(size));
      appendLe16(out, static_cast<uint16_t>(e.name.size()));
      appendLe16(out, static_cast<uint16_t>(extra.size()));
      appendLe16(out, 0);  // comment
      appendLe16(out, 0);  // disk
      appendLe16(out, 0);  // internal attributes
      appendLe32(out, 0);  // external attributes
      appendLe32(out, bigO ? 0xFFFFFFFF : static_cast<uint32_t>(placed[i].offset));
      append(out, e.name);
      append(out, extra);
    }
    const uint64_t directorySize = out.size() - prefix.size() + shift - directoryOffset;
    append(out, gap);
    const uint64_t count = recordedCount ? *recordedCount : entries.size();
    if (zip64End) {
      const uint64_t recordOffset = out.size() - prefix.size() + shift;
      appendLe32(out, 0x06064b50);
      appendLe64(out, 44);
      appendLe16(out, 45);
      appendLe16(out, 45);
      appendLe32(out, 0);
      appendLe32(out, 0);
      appendLe64(out, count);
      appendLe64(out, count);
      appendLe64(out, directorySize);
      appendLe64(out, directoryOffset);
      appendLe32(out, 0x07064b50);
      appendLe32(out, 0);
      appendLe64(out, recordOffset);
      appendLe32(out, 1);
    }
    appendLe32(out, 0x06054b50);
    appendLe16(out, 0);
    appendLe16(out, 0);
    appendLe16(out, zip64End ? 0xFFFF : static_cast<uint16_t>(count));
    appendLe16(out, zip64End ? 0xFFFF : static_cast<uint16_t>(count));
    appendLe32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(directorySize));
    appendLe32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(directoryOffset));
    appendLe16(out, static_cast<uint16_t>(comment.size()));
    append(out, comment);
    return out;
  }
};

// Position of the first occurrence of `needle`, for byte-patching fixtures.
inline size_t findBytes(std::span<const uint8_t> haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) throw std::runtime_error("fixture lacks the bytes to patch");
  return static_cast<size_t>(it - haystack.begin());
}

// Position of the last occurrence of `needle`.
inline size_t findLastBytes(std::span<const uint8_t> haystack, std::string_view needle) {
  auto it = std::find_end(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) throw std::runtime_error("fixture lacks the bytes to patch");
  return static_cast<size_t>(it - haystack.begin());
}

// Runs `command` through the shell in a fresh folder holding `files`, and
// returns the bytes it left in out.zip. Throws when the command fails.
inline std::vector<uint8_t> runArchiver(const std::map<std::string, std::vector<uint8_t>>& files,
                                        const std::string& command) {
  const TempDir folder("ostrel-zip-");
  const std::filesystem::path& dir = folder.path();
  for (const auto& [name, bytes] : files) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string full = "cd '" + dir.string() + "' && " + command;
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  std::ifstream in(dir / "out.zip", std::ios::binary);
  if (!in) throw std::runtime_error("no out.zip from: " + command);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a Python script with zipfile imported and `data(name)` returning the
// bytes of one of `files`; the script writes out.zip.
inline std::vector<uint8_t> zipWithPython(const std::map<std::string, std::vector<uint8_t>>& files,
                                          std::string_view body) {
  std::string script =
      "import io, struct, zipfile\n"
      "def data(name):\n"
      "    with open('in-' + name, 'rb') as f:\n"
      "        return f.read()\n";
  script += body;
  std::map<std::string, std::vector<uint8_t>> all;
  for (const auto& [name, bytes] : files) all["in-" + name] = bytes;
  all["script.py"] = std::vector<uint8_t>(script.begin(), script.end());
  return runArchiver(all, "/usr/bin/python3 script.py");
}

// Runs Info-ZIP zip over `files` (named as the members) with `options`; the
// members are added in the order given by `names`.
inline std::vector<uint8_t> zipWithInfoZip(const std::map<std::string, std::vector<uint8_t>>& files,
                                           const std::vector<std::string>& names,
                                           const std::string& options = "") {
  std::string list;
  for (const auto& n : names) list += " '" + n + "'";
  return runArchiver(files, "zip -q -X " + options + " out.zip" + list);
}

}  // namespace ostrel::testing
