/*
 * Maps a TIFF Compression value to a codec, and a codec to its traits, by scanning one constant
 * table in which both lookups must find their row.
 */
#include "tiff/codec.hpp"
#include "tiff/layout.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace ostrel::tiff {

// Each in its codec's file.
extern const CodecTraits kStoredCodec;
extern const CodecTraits kCcittCodec;
extern const CodecTraits kLzwCodec;
extern const CodecTraits kJpegCodec;
extern const CodecTraits kDeflateCodec;
extern const CodecTraits kPackBitsCodec;

namespace {

struct CodecRow {
  Codec codec;
  // A codec with a single value repeats it: a 0 in the spare slot would make CodecOf(0) match that
  // row too.
  std::array<uint32_t, 2> compressions;  // Compression values; 0 only for stored blocks
  // Only an address, so the table does not depend on the traits being initialised first.
  const CodecTraits* traits;
};

// One row per compression.
const CodecRow kCodecs[] = {
    {Codec::None, {1, 0}, &kStoredCodec},
    {Codec::CcittGroup3, {3, 3}, &kCcittCodec},
    {Codec::CcittGroup4, {4, 4}, &kCcittCodec},
    {Codec::Lzw, {5, 5}, &kLzwCodec},
    {Codec::Jpeg, {7, 7}, &kJpegCodec},
    {Codec::Deflate, {8, 32946}, &kDeflateCodec},
    {Codec::PackBits, {32773, 32773}, &kPackBitsCodec},
};

}  // namespace

std::optional<Codec> CodecOf(uint32_t compression) {
  for (const CodecRow& row : kCodecs) {
    if (compression == row.compressions[0] || compression == row.compressions[1]) return row.codec;
  }
  return std::nullopt;
}

// The result refers to a namespace-scope object, so Decoder::Open can keep its address.
const CodecTraits& TraitsOf(Codec codec) {
  for (const CodecRow& row : kCodecs) {
    if (row.codec == codec) return *row.traits;
  }
  return kStoredCodec;  // every Codec has a row
}

}  // namespace ostrel::tiff
