/*
 * Opens a member and streams its content while checking it. openMember locates the data through
 * the local header and fills a State; MemberReader::read hands over to State::read, which picks
 * readStored or inflateInto, updates the CRC-32 and the delivered count, and records the outcome
 * through finish. Compressed and content bytes are counted separately, as they advance at
 * different rates. An outcome met along with bytes waits in State for the following read.
 */
#include "zip/member_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/checked.hpp"
#include "base/error.hpp"
#include "base/io.hpp"
#include "base/zlib_limits.hpp"
#include "zip/archive.hpp"

namespace ostrel::zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;       // "PK\3\4"
constexpr uint32_t kDescriptorSignature = 0x08074b50;  // "PK\7\8"
constexpr uint64_t kLocalHeaderSize = 30;
constexpr size_t kInputChunk = 64 * 1024;

// The first count bytes of the output are valid even when error is set, so both have to be
// returned together.
struct Produced {
  size_t count = 0;
  std::optional<Error> error;
};

}  // namespace

// Lives behind a unique_ptr, so moving a MemberReader leaves its address alone. zlib's inflate
// state points back at the z_stream it was set up with, and a copied zs would not work.
struct MemberReader::State {
  ReaderAt* source = nullptr;
  uint64_t length = 0;
  uint64_t dataOffset = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crcWanted = 0;
  bool hasDescriptor = false;
  bool deflate = false;

  uint64_t consumed = 0;   // compressed bytes taken from the source
  uint64_t delivered = 0;  // content bytes handed out
  uLong crc = 0;

  z_stream zs{};
  // Set only after inflateInit2 succeeds, so the destructor never ends a stream that was not set
  // up.
  bool zsReady = false;
  std::vector<uint8_t> input;

  // Set once the content has ended or failed; every later read reports it.
  bool ended = false;
  std::optional<Error> failure;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (zsReady) inflateEnd(&zs);
  }

  // Zero bytes without an error mean the compressed size is used up; read turns that into a
  // failure, since it calls here only while content is due.
  Produced readStored(std::span<uint8_t> out) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), compressedSize - consumed));
    if (n == 0) return {};
    if (auto r = readExactlyAt(*source, dataOffset + consumed, out.first(n)); !r) {
      return {0, r.error()};
    }
    consumed += n;
    return {n, std::nullopt};
  }

  Produced inflateInto(std::span<uint8_t> out) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    auto produced = [&] { return out.size() - zs.avail_out; };
    while (zs.avail_out > 0) {
      // Refills only once inflate has used all earlier input, because the refill overwrites the
      // buffer next_in points into. consumed therefore counts bytes loaded, which may be ahead of
      // those inflated.
      if (zs.avail_in == 0 && consumed < compressedSize) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(input.size(), compressedSize - consumed));
        if (auto r = readExactlyAt(*source, dataOffset + consumed, std::span(input).first(n)); !r) {
          return {produced(), r.error()};
        }
        consumed += n;
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      // Called even when the compressed input is used up: inflate may still
      // hold output.
      const int ret = inflate(&zs, Z_NO_FLUSH);
      if (ret == Z_OK) continue;
      // The stream's end, or no progress possible because the input is used
      // up: whatever came out is delivered, and the next read finds nothing.
      if (ret == Z_STREAM_END || ret == Z_BUF_ERROR) break;
      // Every other code ends here, including a stream that asks for a preset dictionary.
      return {produced(), Error{"invalid Deflate data"}};
    }
    return {produced(), std::nullopt};
  }

  void finish(std::optional<Error> error) {
    if (error) {
      failure = std::move(error);
    } else {
      ended = true;
    }
  }

  Result<size_t> reportFinish() const {
    if (failure) return std::unexpected(*failure);
    return size_t{0};
  }

  // Checks made once the recorded size has been delivered.
  std::optional<Error> checkEnd() {
    if (static_cast<uint32_t>(crc) != crcWanted) return Error{"CRC-32 mismatch"};
    if (!hasDescriptor) return std::nullopt;
    // The descriptor follows the data, with or without its signature; only
    // its CRC-32 is compared, the directory's sizes being the ones used.
    const uint64_t pos = dataOffset + compressedSize;
    uint8_t d[16];
    // openMember checked that the data ends within length, so the subtraction cannot wrap. The
    // form without a signature takes 12 bytes, a CRC-32 and two 32-bit sizes; the signature makes
    // it 16.
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof d, length - pos));
    if (avail < 12 || !readExactlyAt(*source, pos, std::span(d).first(avail))) {
      return Error{"data descriptor missing"};
    }
    // The first word counts as a signature only if the wanted CRC-32 follows it. Otherwise it is
    // compared as the CRC-32 itself, so an unsigned descriptor still passes when its CRC-32
    // happens to be 0x08074b50.
    const bool signedForm = avail >= 16 && loadLe32(d) == kDescriptorSignature &&
                            loadLe32(d + 4) == crcWanted;
    if (!signedForm && loadLe32(d) != crcWanted) return Error{"data descriptor disagrees"};
    return std::nullopt;
  }

  Result<size_t> read(std::span<uint8_t> buf) {
    if (ended || failure) return reportFinish();
    if (buf.empty()) return size_t{0};
    const uint64_t left = uncompressedSize - delivered;
    // Reached only for a member of recorded size 0; for others the end checks run together with
    // the last bytes delivered.
    if (left == 0) {
      finish(checkEnd());
      return reportFinish();
    }
    auto want = buf.first(static_cast<size_t>(std::min<uint64_t>({buf.size(), left, kMaxZlibSpan})));
    Produced p = deflate ? inflateInto(want) : readStored(want);
    crc = crc32(crc, want.data(), static_cast<uInt>(p.count));
    delivered += p.count;
    if (p.error) {
      finish(std::move(p.error));
    } else if (delivered == uncompressedSize) {
      // A 10-byte member read into a 10-byte buffer returns 10 even when its CRC-32 is wrong; the
      // mismatch is stored here and fails the next read.
      finish(checkEnd());
    } else if (p.count == 0) {
      finish(Error{"content ends before its recorded size"});
    }
    // Bytes produced are delivered; an end or failure met with them is
    // reported by the next read.
    if (p.count > 0) return p.count;
    return reportFinish();
  }
};

MemberReader::MemberReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MemberReader::MemberReader(MemberReader&&) noexcept = default;
MemberReader& MemberReader::operator=(MemberReader&&) noexcept = default;
MemberReader::~MemberReader() = default;

Result<size_t> MemberReader::read(std::span<uint8_t> buf) {
  // A reader that was moved from has no state either and fails the same way.
  if (!state_) return fail("member reader closed");
  return guardAllocation([&] { return state_->read(buf); });
}

void MemberReader::close() { state_.reset(); }

namespace {

Result<MemberReader> openMember(const Archive& archive, const Member& member) {
  if (member.flags & kFlagEncrypted) return fail(ErrorKind::Unsupported, "member is encrypted");
  if (member.method != kMethodStored && member.method != kMethodDeflate) {
    return fail(ErrorKind::Unsupported,
                "unsupported compression method " + std::to_string(member.method));
  }
  auto headerPos = checkedAdd(archive.base, member.headerOffset);
  if (!headerPos || !inRange(*headerPos, kLocalHeaderSize, archive.length)) {
    return fail("local header outside the archive");
  }
  uint8_t h[kLocalHeaderSize];
  OSTREL_TRY(readExactlyAt(*archive.source, *headerPos, h));
  if (loadLe32(h) != kLocalSignature) return fail("bad local header signature");
  // The local name and extra lengths may differ from the directory's, so they are taken from this
  // header. With a header at 1000, a 5-byte name and 20 extra bytes, the data starts at 1000 + 30
  // + 5 + 20 = 1055.
  auto dataOffset = checkedAdd(*headerPos + kLocalHeaderSize,
                               uint64_t{loadLe16(h + 26)} + loadLe16(h + 28));
  if (!dataOffset || !inRange(*dataOffset, member.compressedSize, archive.length)) {
    return fail("member data outside the archive");
  }

  auto state = std::make_unique<MemberReader::State>();
  state->source = archive.source;
  state->length = archive.length;
  state->dataOffset = *dataOffset;
  state->compressedSize = member.compressedSize;
  state->uncompressedSize = member.uncompressedSize;
  state->crcWanted = member.crc32;
  state->hasDescriptor = (member.flags & kFlagDataDescriptor) != 0;
  state->deflate = member.method == kMethodDeflate;
  if (state->deflate) {
    // Raw Deflate: no zlib header, 32 KiB window.
    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) return outOfMemory();
    state->zsReady = true;
    // 100 compressed bytes get a 100-byte buffer, 1 MiB gets 64 KiB, and 0 gets one byte that
    // stays unused. If the allocation throws, State's destructor still releases the inflate state.
    state->input.resize(static_cast<size_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(kInputChunk, member.compressedSize))));
  }
  return MemberReader(std::move(state));
}

}  // namespace

Result<MemberReader> OpenMember(const Archive& archive, const Member& member) {
  return guardAllocation([&] { return openMember(archive, member); });
}

}  // namespace ostrel::zip
