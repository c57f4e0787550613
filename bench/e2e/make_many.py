#!/usr/bin/python3
"""Writes the documents of the many-documents benchmark: COUNT small
documents like the bundled sample (photographs and pages of 160 to 640
pixels a side, stored as LZW, Deflate or JPEG) into
DIR/docs, and each one's preview as a TIFF file into DIR/tiffs, for the
peers that read TIFF. With REALWORLD, its TIFFs too, into DIR/realworld
(documents) and DIR/realworld-tiffs.

    /usr/bin/python3 make_many.py DIR [COUNT] [REALWORLD]

The same Pillow gives the same files on every run.
"""
import glob
import io
import os
import random
import sys

from make_previews import document, picture, rows_page

CODECS = ["tiff_lzw", "tiff_adobe_deflate", "jpeg"]


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    realworld = sys.argv[3] if len(sys.argv) > 3 else ""
    for sub in ("docs", "tiffs"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    rng = random.Random(29)
    for n in range(count):
        long_side = rng.choice([160, 240, 320, 320, 400, 480, 640])
        ratio = rng.choice([1.6, 4 / 3, 1.0, 0.75])
        size = (long_side, round(long_side / ratio)) if ratio >= 1 else (round(long_side * ratio), long_side)
        img = rows_page(size) if rng.random() < 0.3 else picture(size)
        buf = io.BytesIO()
        img.convert("RGB").save(buf, format="TIFF", compression=rng.choice(CODECS))
        tiff = buf.getvalue()
        with open(os.path.join(out, "docs", f"doc-{n:04d}.ostrel"), "wb") as f:
            f.write(document(tiff))
        with open(os.path.join(out, "tiffs", f"doc-{n:04d}.tif"), "wb") as f:
            f.write(tiff)
    if realworld:
        os.makedirs(os.path.join(out, "realworld"), exist_ok=True)
        os.makedirs(os.path.join(out, "realworld-tiffs"), exist_ok=True)
        for tif in sorted(glob.glob(os.path.join(realworld, "*.tif*"))):
            data = open(tif, "rb").read()
            name = os.path.basename(tif)
            with open(os.path.join(out, "realworld", name + ".ostrel"), "wb") as f:
                f.write(document(data))
            with open(os.path.join(out, "realworld-tiffs", name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
