#!/usr/bin/python3
"""Makes samples/sample.ostrel: a single-stream document whose preview is a
Deflate-compressed RGB TIFF written by Pillow (libtiff's encoder).

Run with Debian's python3 (python3-pil): /usr/bin/python3 tools/make_sample.py
"""
import io
import math
import struct
import sys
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


def main() -> int:
    out = Path(__file__).resolve().parent.parent / "samples" / "sample.ostrel"
    tiff = io.BytesIO()
    picture().save(tiff, format="TIFF", compression="tiff_adobe_deflate")
    preview = tiff.getvalue()

    version = 0x0A001000  # new enough for the UTF-16LE marker
    header = b"QZ" + struct.pack("<iHi", version, 0x0400, 0)
    body = bytes((i * 37 + 11) & 0xFF for i in range(3000))  # stand-in document content
    marker = "DOCUMENT_IMAGE".encode("utf-16-le")
    background = bytes([0xF0, 0xE6, 0xDC, 0x00])  # blue, green, red, fourth byte
    record = background + struct.pack("<I", len(preview)) + preview
    out.write_bytes(header + body + marker + record)
    print(f"wrote {out} ({out.stat().st_size} bytes, preview {len(preview)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
