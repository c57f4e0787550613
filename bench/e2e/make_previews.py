#!/usr/bin/python3
"""Writes the previews of the end-to-end comparison into DIR: for each one a
TIFF (what the peers read) and a single-stream document holding that TIFF
(what ostrel-thumbnailer reads).

    /usr/bin/python3 make_previews.py DIR

Pillow writes the LZW previews of SIZES itself. The 6000x4000 photographs
are written uncompressed and then recompressed by libtiff's tiffcp in strips
of 16 rows (Pillow sets neither Predictor 2 nor RowsPerStrip); so is the
page of text and line art, in strips of one row each, as some scanners and
layout programs store them: thousands of tiny, highly compressed strips.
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
# An A4-shaped page: 3062 strips of one row.
PAGE_SIZE = (2166, 3062)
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


def page(size):
    # A printed page: lines of text, ruled tables and a few coloured figures
    # on white, as compressible as real pages are.
    w, h = size
    img = Image.new("RGB", size, "white")
    draw = ImageDraw.Draw(img)
    words = "the quick brown fox jumps over a lazy dog while sphinx of black quartz judge my vow".split()
    y, n = 120, 0
    while y < h - 140:
        if n % 40 == 17:
            # A figure: boxes, a curve of segments and a filled band.
            draw.rectangle((180, y, w - 180, y + 360), outline=(20, 40, 120), width=3)
            for i in range(12):
                x = 220 + i * (w - 440) // 12
                draw.rectangle((x, y + 340 - 25 * i, x + 60, y + 340), fill=(200 - 12 * i, 80, 40 + 15 * i))
            draw.line([(200 + 30 * i, y + 180 + (i * i * 7) % 150) for i in range(60)], fill=(0, 120, 0), width=2)
            y += 400
        elif n % 40 == 30:
            # A table: ruled rows and columns with short entries.
            for r in range(8):
                draw.line((180, y + 36 * r, w - 180, y + 36 * r), fill=(0, 0, 0))
                for c in range(6):
                    draw.text((200 + c * (w - 360) // 6, y + 36 * r + 10), f"{(r * 37 + c * 11) % 1000:>4}", fill=(0, 0, 0))
            for c in range(7):
                x = 180 + c * (w - 360) // 6
                draw.line((x, y, x, y + 36 * 7), fill=(0, 0, 0))
            y += 300
        else:
            line = " ".join(words[(n * 7 + i) % len(words)] for i in range(28))
            draw.text((180, y), line, fill=(0, 0, 0))
            y += 28
        n += 1
    return img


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
        raw = os.path.join(scratch, "page.tif")
        page(PAGE_SIZE).save(raw, format="TIFF", compression="raw")
        packed = os.path.join(scratch, "page-lzw.tif")
        subprocess.run(["tiffcp", "-c", "lzw", "-r", "1", raw, packed], check=True)
        with open(packed, "rb") as f:
            write(f"{out}/preview-page-{PAGE_SIZE[0]}x{PAGE_SIZE[1]}-lzw-rows1", f.read())


if __name__ == "__main__":
    main()
