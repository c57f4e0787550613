// Builders for single-stream documents used across the test suites.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::testing {

inline constexpr int32_t kAsciiMarkerVersion = 0x0600001E;
inline constexpr int32_t kUtf16MarkerVersion = 0x0A001000;

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 12-byte header: "QZ", version, then two unused fields.
inline std::vector<uint8_t> documentHeader(int32_t version) {
  std::vector<uint8_t> out = {'Q', 'Z'};
  appendLe32(out, static_cast<uint32_t>(version));
  out.insert(out.end(), {0x34, 0x12});        // MaxClSize
  appendLe32(out, 0xDEADBEEF);                // SysAddres
  return out;
}

// The preview marker in the encoding the version asks for.
inline std::vector<uint8_t> previewMarker(bool utf16) {
  std::string_view text = "DOCUMENT_IMAGE";
  std::vector<uint8_t> out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    if (utf16) out.push_back(0);
  }
  return out;
}

// Background colour bytes (blue, green, red, fourth), length, image bytes.
inline std::vector<uint8_t> previewRecord(std::span<const uint8_t> image,
                                          std::array<uint8_t, 4> background = {}) {
  std::vector<uint8_t> out(background.begin(), background.end());
  appendLe32(out, static_cast<uint32_t>(image.size()));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// A complete document: header, `padding` filler bytes, marker, record.
inline std::vector<uint8_t> makeDocument(std::span<const uint8_t> image,
                                         std::array<uint8_t, 4> background = {},
                                         int32_t version = kAsciiMarkerVersion,
                                         size_t padding = 0) {
  std::vector<uint8_t> out = documentHeader(version);
  out.insert(out.end(), padding, uint8_t{'.'});
  auto marker = previewMarker(version >= kUtf16MarkerVersion);
  out.insert(out.end(), marker.begin(), marker.end());
  auto record = previewRecord(image, background);
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

}  // namespace ostrel::testing
