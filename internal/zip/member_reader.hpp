// Sequential reading of one member's decompressed content.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "base/io.hpp"
#include "zip/archive.hpp"

namespace ostrel::zip {

// The member's content, read in order.
class MemberReader final : public Reader {
 public:
  struct State;

  explicit MemberReader(std::unique_ptr<State> state);
  MemberReader(MemberReader&&) noexcept;
  MemberReader& operator=(MemberReader&&) noexcept;
  ~MemberReader() override;  // closes

  // Delivers up to buf.size() bytes of content, never past the recorded
  // uncompressed size; 0 once the content has ended intact. The checks made
  // at the end of the content (delivered count, CRC-32, data descriptor),
  // and damage met after some bytes were produced, fail the read after the
  // one that delivered those bytes. Once the end or an error has been
  // reported, every later read repeats it.
  Result<size_t> read(std::span<uint8_t> buf) override;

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
