// Which files are documents, by content, by the rules the MIME types state
// (data/ostrel-thumbnailer.xml).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::batch {

// The bytes from the start of a file that decide: a marker may begin at
// offset 8192 at the latest.
inline constexpr size_t kRecogniseBytes = 8192 + 28;

// True for "QZ" at offset 0 with "DOCUMENT_IMAGE", ASCII or UTF-16LE,
// beginning at an offset from 12 to 8192, and for a ZIP local header
// ("PK\3\4") whose member name, at offset 30, starts with "SysInfo" or
// "Preview". `head` is the file's first bytes, up to kRecogniseBytes (fewer
// when the file is shorter).
bool IsDocument(std::span<const uint8_t> head);

}  // namespace ostrel::batch
