// JPEG streams made by libjpeg for tests and benchmarks: complete or
// abbreviated (tables apart), baseline, progressive or with a scan script of
// one's own; and libjpeg's decoding of them as a reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace ostrel::testing {

struct JpegParams {
  uint32_t width = 16;
  uint32_t height = 16;
  int components = 3;
  J_COLOR_SPACE inColor = JCS_RGB;      // what `pixels` hold
  J_COLOR_SPACE jpegColor = JCS_YCbCr;  // what the stream stores
  bool progressive = false;
  bool abbreviated = false;  // leave the tables out of the stream
  bool fullChroma = false;   // no chroma subsampling
  int quality = 90;
  std::vector<uint8_t> pixels;  // width * height * components
  std::vector<jpeg_scan_info> scans;  // a scan script of one's own, if any
};

struct JpegStreams {
  std::vector<uint8_t> tables;  // tables-only stream when abbreviated
  std::vector<uint8_t> image;
};

// A scan script for the first component alone: its DC, then one scan per AC
// coefficient, `count` scans in all (at most 64). Each scan walks the whole
// image, so it makes progressive streams of as many scans as one likes.
inline std::vector<jpeg_scan_info> coefficientScans(int count) {
  std::vector<jpeg_scan_info> scans{jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
  for (int k = 1; k < 64 && static_cast<int>(scans.size()) < count; ++k) {
    scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 0});
  }
  return scans;
}

inline JpegStreams encodeJpeg(const JpegParams& params) {
  JpegStreams out;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = params.width;
  c.image_height = params.height;
  c.input_components = params.components;
  c.in_color_space = params.inColor;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, params.jpegColor);
  jpeg_set_quality(&c, params.quality, TRUE);
  if (params.fullChroma) {
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  if (params.progressive) jpeg_simple_progression(&c);
  if (!params.scans.empty()) {
    c.scan_info = params.scans.data();
    c.num_scans = static_cast<int>(params.scans.size());
  }
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (params.abbreviated) {
    jpeg_mem_dest(&c, &mem, &size);
    jpeg_write_tables(&c);
    out.tables.assign(mem, mem + size);
    free(mem);
    mem = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &mem, &size);
  jpeg_start_compress(&c, params.abbreviated ? FALSE : TRUE);
  const size_t rowBytes = size_t{params.width} * params.components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(params.pixels.data()) + c.next_scanline * rowBytes;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.image.assign(mem, mem + size);
  free(mem);
  jpeg_destroy_compress(&c);
  return out;
}

// A flat JPEG, gray or YCbCr 4:2:0; progressive with libjpeg's script, or
// with `scans` scans of coefficientScans.
inline JpegStreams flatJpeg(uint32_t width, uint32_t height, int components, bool abbreviated, bool progressive = false,
                            int scans = 0) {
  JpegParams params;
  params.width = width;
  params.height = height;
  params.components = components;
  params.inColor = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  params.jpegColor = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  params.abbreviated = abbreviated;
  params.progressive = progressive;
  params.pixels.assign(size_t{width} * height * components, 128);
  if (scans > 0) params.scans = coefficientScans(scans);
  return encodeJpeg(params);
}

// A tables-only stream padded to `size` bytes with RST markers right after
// its SOI: libjpeg steps over them one marker at a time.
inline std::vector<uint8_t> paddedTables(std::vector<uint8_t> tables, size_t size) {
  std::vector<uint8_t> out = {0xff, 0xd8};
  while (out.size() + tables.size() - 2 + 2 <= size) out.insert(out.end(), {0xff, 0xd0});
  out.insert(out.end(), tables.begin() + 2, tables.end());
  return out;
}

// libjpeg's decoding of a complete stream to `outColor`, the reference for
// JPEG blocks.
inline std::vector<uint8_t> decodeJpeg(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& stream,
                                       J_COLOR_SPACE jpegColor, J_COLOR_SPACE outColor) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  if (!tables.empty()) {
    jpeg_mem_src(&d, tables.data(), tables.size());
    jpeg_read_header(&d, FALSE);
  }
  jpeg_mem_src(&d, stream.data(), stream.size());
  jpeg_read_header(&d, TRUE);
  d.jpeg_color_space = jpegColor;
  d.out_color_space = outColor;
  jpeg_start_decompress(&d);
  const size_t rowBytes = size_t{d.output_width} * d.output_components;
  std::vector<uint8_t> out(rowBytes * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + d.output_scanline * rowBytes;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

}  // namespace ostrel::testing
