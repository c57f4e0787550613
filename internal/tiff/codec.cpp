#include "tiff/codec.hpp"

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
  const CodecTraits* traits;
};

// One row per compression.
const CodecRow kCodecs[] = {
    {Codec::None, &kStoredCodec},
    {Codec::CcittGroup3, &kCcittCodec},
    {Codec::CcittGroup4, &kCcittCodec},
    {Codec::Lzw, &kLzwCodec},
    {Codec::Jpeg, &kJpegCodec},
    {Codec::Deflate, &kDeflateCodec},
    {Codec::PackBits, &kPackBitsCodec},
};

}  // namespace

const CodecTraits& TraitsOf(Codec codec) {
  for (const CodecRow& row : kCodecs) {
    if (row.codec == codec) return *row.traits;
  }
  return kStoredCodec;  // every Codec has a row
}

}  // namespace ostrel::tiff
