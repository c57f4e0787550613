#!/usr/bin/python3
"""Writes the previews of the end-to-end comparison into DIR: for each one a
TIFF (what the peers read) and a single-stream document holding that TIFF
(what ostrel-thumbnailer reads).

    /usr/bin/python3 make_previews.py DIR

Pillow writes the LZW previews of SIZES itself. The 6000x4000 photographs
are written uncompressed and then recompressed by libtiff's tiffcp in strips
of 16 rows (Pillow sets neither Predictor 2 nor RowsPerStrip). A page of text
in 16 colours is recompressed by tiffcp into one tall LZW strip, highly
compressed. Two 16384x16384 gray previews of one strip each, a few hundred
kilobytes, test memory: one Deflate strip (zeros but for a diagonal line),
and one LZW strip of zeros whose table is never cleared, written here since
libtiff's encoder always clears it.
A page of text and line art is stored in strips of one row each, as some
scanners and layout programs store them: thousands of tiny, highly
compressed strips.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SIZES = [(640, 480), (2000, 1500), (4000, 3000)]
PHOTO_SIZE = (6000, 4000)
# tiffcp options by name: LZW with horizontal differencing, Deflate, JPEG.
PHOTO_CODECS = {"lzw2": "lzw:2", "deflate": "zip", "jpeg": "jpeg"}
# A4 at 300 dpi.
PAGE_SIZE = (2480, 3508)
HUGE = 16384
# An A4-shaped page in 3062 strips of one row.
ROWS_PAGE_SIZE = (2166, 3062)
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


def page():
    # A short letter: a third of a page of paragraphs, a table's rules and
    # coloured headings in a 16-colour palette, then white, drawn at a
    # quarter of the size with Pillow's bitmap font and enlarged, as a
    # document's preview of a printed page.
    w, h = PAGE_SIZE[0] // 4, PAGE_SIZE[1] // 4
    img = Image.new("P", (w, h), 0)
    palette = [255, 255, 255, 0, 0, 0, 30, 60, 140, 180, 20, 20, 90, 90, 90, 200, 200, 200]
    img.putpalette(palette + [0] * (768 - len(palette)))
    draw = ImageDraw.Draw(img)
    font = ImageFont.load_default()
    words = ("the quick brown fox jumps over a lazy dog while seven "
             "wizards box and quartz glyphs vex the jury").split()
    y, n = 50, 0
    while y < h // 3:
        if n % 11 == 0:
            draw.text((50, y), f"{n // 11 + 1}. {words[n % len(words)].upper()}", fill=2 + n % 2, font=font)
            y += 18
        if n % 17 == 8:
            for r in range(6):
                draw.line((50, y + r * 12, w - 50, y + r * 12), fill=4)
            for c in range(5):
                draw.line((50 + c * (w - 100) // 4, y, 50 + c * (w - 100) // 4, y + 60), fill=4)
            y += 72
        line = " ".join(words[(n * 7 + i) % len(words)] for i in range(16))
        draw.text((50, y), line[:85], fill=1, font=font)
        y += 13
        n += 1
    return img.resize(PAGE_SIZE, Image.NEAREST)


def rows_page(size):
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


def tiff_one_strip(width, height, compression, strip):
    # A little-endian TIFF of one 8-bit BlackIsZero strip: header, strip, IFD.
    offset = 8 + len(strip) + (len(strip) & 1)
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, compression),
               (262, 3, 1), (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1) + struct.pack("<I" if kind == 4 else "<HH", value, *([0] if kind == 3 else []))
    ifd += struct.pack("<I", 0)
    return (b"II*\x00" + struct.pack("<I", offset) + strip + b"\x00" * (len(strip) & 1) + ifd)


def huge_deflate():
    z = zlib.compressobj(6)
    parts = []
    for y in range(HUGE):
        row = bytearray(HUGE)
        row[max(0, y - 8):y + 8] = b"\xff" * (min(HUGE, y + 8) - max(0, y - 8))
        parts.append(z.compress(bytes(row)))
    parts.append(z.flush())
    return tiff_one_strip(HUGE, HUGE, 8, b"".join(parts))


def huge_lzw_never_cleared():
    # Zeros: code 256 + n stands for n of them until the table is full, then
    # the longest, 4095, over and over; codes widen one early (TIFF's rule).
    size = HUGE * HUGE
    codes, total, n = [256, 0], 1, 2
    while total < size:
        code = min(256 + n, 4095)
        codes.append(code)
        total += min(n, 3839)
        n += 1
    codes.append(257)
    out, acc, nbits, nxt = bytearray(), 0, 0, 258
    for i, code in enumerate(codes):
        width = 9
        while width < 12 and nxt >= (1 << width) - 1:
            width += 1
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)
        acc &= (1 << nbits) - 1
        if i >= 2 and nxt < 4096:
            nxt += 1
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return tiff_one_strip(HUGE, HUGE, 5, bytes(out))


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
        page().save(raw, format="TIFF", compression="raw")
        packed = os.path.join(scratch, "page-lzw.tif")
        subprocess.run(["tiffcp", "-c", "lzw", "-r", str(PAGE_SIZE[1]), raw, packed], check=True)
        with open(packed, "rb") as f:
            write(f"{out}/preview-{PAGE_SIZE[0]}x{PAGE_SIZE[1]}-page-lzw", f.read())
        raw = os.path.join(scratch, "rows-page.tif")
        rows_page(ROWS_PAGE_SIZE).save(raw, format="TIFF", compression="raw")
        packed = os.path.join(scratch, "rows-page-lzw.tif")
        subprocess.run(["tiffcp", "-c", "lzw", "-r", "1", raw, packed], check=True)
        with open(packed, "rb") as f:
            write(f"{out}/preview-{ROWS_PAGE_SIZE[0]}x{ROWS_PAGE_SIZE[1]}-lzw-rows1", f.read())

    write(f"{out}/preview-{HUGE}x{HUGE}-deflate", huge_deflate())
    write(f"{out}/preview-{HUGE}x{HUGE}-lzw-never-cleared", huge_lzw_never_cleared())


if __name__ == "__main__":
    main()
