#!/usr/bin/python3
"""Writes the previews of the end-to-end comparison into DIR: for each one a
TIFF (what the peers read) and a single-stream document holding that TIFF
(what ostrel-thumbnailer reads).

    /usr/bin/python3 make_previews.py DIR

Pillow writes the LZW previews of SIZES itself. The 6000x4000 photographs
are written uncompressed and then recompressed by libtiff's tiffcp in strips
of 16 rows (Pillow sets neither Predictor 2 nor RowsPerStrip).
"""
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFilter

SIZES = [(640, 480), (2000, 1500), (4000, 3000)]
PHOTO_SIZE = (6000, 4000)
# tiffcp options by name: LZW with horizontal differencing, Deflate, JPEG.
PHOTO_CODECS = {"lzw2": "lzw:2", "deflate": "zip", "jpeg": "jpeg"}
# The largest preview record a document may hold.
MAX_RECORD = 52428800


def picture(size):
    # A photo-like picture: gradients, shapes, soft edges and noise.
    w, h = size
    img = Image.merge("RGB", [Image.linear_gradient("L").resize(size),
                              Image.effect_noise(size, 60).convert("L"),
                              Image.radial_gradient("L").resize(size)])
    draw = ImageDraw.Draw(img)
    for i in range(12):
        x, y = (i * 7919) % w, (i * 104729) % h
        draw.ellipse((x, y, x + w // 5, y + h // 5), fill=(40 * i % 256, 90, 200 - 10 * i))
    return img.filter(ImageFilter.GaussianBlur(1))


def document(tiff):
    if len(tiff) > MAX_RECORD:
        sys.exit(f"preview of {len(tiff)} bytes exceeds the record limit of {MAX_RECORD}")
    header = b"QZ" + struct.pack("<i", 0x0600001E) + b"\x34\x12" + struct.pack("<I", 0)
    record = bytes([0xF0, 0xE0, 0xD0, 0x00]) + struct.pack("<I", len(tiff)) + tiff
    return header + b"DOCUMENT_IMAGE" + record


def write(name, tiff):
    with open(name + ".tif", "wb") as f:
        f.write(tiff)
    with open(name + ".doc", "wb") as f:
        f.write(document(tiff))


def main():
    out = sys.argv[1]
    for size in SIZES:
        buf = io.BytesIO()
        picture(size).save(buf, format="TIFF", compression="tiff_lzw")
        write(f"{out}/preview-{size[0]}x{size[1]}", buf.getvalue())

    # LZW with Predictor 2 stores this picture in about 21 MB, well within
    # the record limit (checked in document()).
    with tempfile.TemporaryDirectory() as scratch:
        raw = os.path.join(scratch, "raw.tif")
        picture(PHOTO_SIZE).save(raw, format="TIFF", compression="raw")
        for name, codec in PHOTO_CODECS.items():
            packed = os.path.join(scratch, name + ".tif")
            subprocess.run(["tiffcp", "-c", codec, "-r", "16", raw, packed], check=True)
            with open(packed, "rb") as f:
                write(f"{out}/preview-{PHOTO_SIZE[0]}x{PHOTO_SIZE[1]}-{name}", f.read())


if __name__ == "__main__":
    main()
