// Sequential reading of one member's decompressed content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "zip/archive.hpp"

namespace ostrel::zip {

// The outcome of one read. Bytes may come together with the end or with an
// error: the checks made at the end of the content (delivered count, CRC-32,
// data descriptor) report their failure alongside the last bytes.
struct ReadResult {
  size_t count = 0;            // bytes placed at the front of the buffer
  bool end = false;            // the content ended, intact, with these bytes
  std::optional<Error> error;  // the content is damaged or could not be read
};

class MemberReader {
 public:
  struct State;

  explicit MemberReader(std::unique_ptr<State> state);
  MemberReader(MemberReader&&) noexcept;
  MemberReader& operator=(MemberReader&&) noexcept;
  ~MemberReader();  // closes

  // Delivers up to buf.size() bytes of content, never past the recorded
  // uncompressed size. A read that asks for bytes gets at least one byte,
  // the end, or an error; once the end or an error has been reported every
  // later read repeats it without bytes.
  ReadResult read(std::span<uint8_t> buf);

  // Releases the decompressor and buffers; later reads fail.
  void close();

 private:
  std::unique_ptr<State> state_;
};

// Opens a member of `archive` (which must still be alive, with its source)
// for reading. Only stored and Deflate members open; encrypted ones never do.
// From the local header only its signature and the name and extra-field
// lengths are used, to find where the data starts; the directory's sizes
// and CRC-32 govern reading.
Result<MemberReader> OpenMember(const Archive& archive, const Member& member);

}  // namespace ostrel::zip
