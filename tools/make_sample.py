#!/usr/bin/python3
"""Makes the sample documents, with previews written by Pillow (libtiff's
encoders):
  samples/sample.ostrel          single-stream document, 320x200 RGB preview,
                                 Deflate; background (220, 230, 240)
  samples/sample-package.ostrel  ZIP package ("SysInfo", then "Preview"),
                                 the picture turned upright (200x320), LZW;
                                 background (200, 224, 176)
The same Pillow and zlib give the same bytes on every run.

Run with Debian's python3 (python3-pil): /usr/bin/python3 tools/make_sample.py
"""
import io
import math
import struct
import sys
import zipfile
from pathlib import Path

from PIL import Image, ImageDraw

W, H = 320, 200


def picture() -> Image.Image:
    img = Image.new("RGB", (W, H))
    px = img.load()
    for y in range(H):
        for x in range(W):
            # A sky-to-sea gradient with a soft sun glow.
            t = y / (H - 1)
            d = math.hypot(x - 230, y - 60) / 120
            glow = max(0.0, 1.0 - d)
            r = int(70 + 120 * t + 120 * glow)
            g = int(110 + 80 * t + 100 * glow)
            b = int(200 - 60 * t + 20 * glow)
            px[x, y] = (min(r, 255), min(g, 255), min(b, 255))
    draw = ImageDraw.Draw(img)
    draw.ellipse((205, 35, 255, 85), fill=(255, 236, 160))
    draw.polygon([(0, 150), (90, 80), (170, 150)], fill=(60, 90, 70))
    draw.polygon([(110, 150), (200, 95), (320, 150)], fill=(45, 75, 60))
    draw.rectangle((0, 150, W, H), fill=(40, 80, 130))
    for i in range(6):
        y = 160 + 6 * i
        draw.line((20 + 30 * i, y, 140 + 30 * i, y), fill=(200, 220, 240), width=1)
    draw.text((12, 12), "Ostrel", fill=(255, 255, 255))
    return img


def tiff(img: Image.Image, compression: str) -> bytes:
    out = io.BytesIO()
    img.save(out, format="TIFF", compression=compression)
    return out.getvalue()


def record(preview: bytes, blue: int, green: int, red: int) -> bytes:
    """The preview record: background colour bytes, length, TIFF image."""
    return bytes([blue, green, red, 0x00]) + struct.pack("<I", len(preview)) + preview


def single_stream(preview: bytes) -> bytes:
    version = 0x0A001000  # new enough for the UTF-16LE marker
    header = b"QZ" + struct.pack("<iHi", version, 0x0400, 0)
    body = bytes((i * 37 + 11) & 0xFF for i in range(3000))  # stand-in document content
    marker = "DOCUMENT_IMAGE".encode("utf-16-le")
    return header + body + marker + record(preview, 0xF0, 0xE6, 0xDC)


def package(preview: bytes) -> bytes:
    # "QZ" and two 32-bit fields the reader skips precede the record.
    members = {
        "SysInfo": b"QZ" + struct.pack("<iHi", 0x0A001000, 0x0400, 0),
        "Preview": b"QZ" + struct.pack("<II", 0, 0) + record(preview, 0xB0, 0xE0, 0xC8),
    }
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members.items():
            # A fixed date, so that the archive does not change from run to run.
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 15, 9, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return out.getvalue()


def main() -> int:
    samples = Path(__file__).resolve().parent.parent / "samples"
    img = picture()
    for name, data in (
        ("sample.ostrel", single_stream(tiff(img, "tiff_adobe_deflate"))),
        ("sample-package.ostrel", package(tiff(img.transpose(Image.Transpose.ROTATE_90), "tiff_lzw"))),
    ):
        out = samples / name
        out.write_bytes(data)
        print(f"wrote {out} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
