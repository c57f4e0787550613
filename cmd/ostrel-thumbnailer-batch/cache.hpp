// The freedesktop thumbnail cache: flavours and what an entry says of itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::batch {

// The folder under thumbnails/ for a square thumbnail of `side` pixels:
// normal (128), large (256), x-large (512), xx-large (1024); none otherwise.
std::optional<std::string_view> CacheFlavour(int64_t side);

// The Thumb::URI and Thumb::MTime of a PNG, from the tEXt chunks before
// its first IDAT, in the first bytes of the file (`head`); a field the
// bytes do not hold stays empty.
struct EntryText {
  std::optional<std::string> uri;
  std::optional<std::string> mtime;
};
EntryText ReadEntryText(std::span<const uint8_t> head);

// The bytes ReadEntryText is given: the text chunks come before any pixels.
inline constexpr size_t kEntryTextBytes = 64 * 1024;

}  // namespace ostrel::batch
