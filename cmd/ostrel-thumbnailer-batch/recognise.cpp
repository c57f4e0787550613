/*
 * Tells a document by its first bytes: the signature at offset 0 picks either a marker search or a
 * comparison at a fixed offset, both resting on startsWith(), which answers false when the bytes
 * run out.
 */
#include "recognise.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::batch {
namespace {

bool startsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  return at <= bytes.size() && text.size() <= bytes.size() - at &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

bool markerWithin(std::span<const uint8_t> head, std::string_view marker) {
  // The 28-byte UTF-16LE marker at offset 8192 ends at 8220, exactly kRecogniseBytes.
  for (size_t at = 12; at <= 8192; ++at) {
    if (at + marker.size() > head.size()) return false;
    if (startsWith(head, at, marker)) return true;
  }
  return false;
}

}  // namespace

bool IsDocument(std::span<const uint8_t> head) {
  using namespace std::string_view_literals;
  if (startsWith(head, 0, "QZ")) {
    // The sv suffix keeps the zero bytes of the UTF-16LE marker; as a plain literal it would end
    // after the D.
    return markerWithin(head, "DOCUMENT_IMAGE"sv) ||
           markerWithin(head, "D\0O\0C\0U\0M\0E\0N\0T\0_\0I\0M\0A\0G\0E\0"sv);
  }
  if (startsWith(head, 0, "PK\3\4"sv)) {
    return startsWith(head, 30, "SysInfo") || startsWith(head, 30, "Preview");
  }
  return false;
}

}  // namespace ostrel::batch
