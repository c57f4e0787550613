#!/usr/bin/python3
"""Writes the previews of the end-to-end comparison into DIR: for each size a
TIFF (what the peers read) and a single-stream document holding that TIFF
(what ostrel-thumbnailer reads).

    /usr/bin/python3 make_previews.py DIR
"""
import io
import struct
import sys

from PIL import Image, ImageDraw, ImageFilter

SIZES = [(640, 480), (2000, 1500), (4000, 3000)]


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
    header = b"QZ" + struct.pack("<i", 0x0600001E) + b"\x34\x12" + struct.pack("<I", 0)
    record = bytes([0xF0, 0xE0, 0xD0, 0x00]) + struct.pack("<I", len(tiff)) + tiff
    return header + b"DOCUMENT_IMAGE" + record


def main():
    out = sys.argv[1]
    for size in SIZES:
        name = f"{out}/preview-{size[0]}x{size[1]}"
        buf = io.BytesIO()
        picture(size).save(buf, format="TIFF", compression="tiff_lzw")
        tiff = buf.getvalue()
        with open(name + ".tif", "wb") as f:
            f.write(tiff)
        with open(name + ".doc", "wb") as f:
            f.write(document(tiff))


if __name__ == "__main__":
    main()
