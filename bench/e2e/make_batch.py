#!/usr/bin/python3
"""Writes the documents of the batch benchmark into DIR: a few hundred
single-stream documents of varied kinds and sizes, as a folder of real
documents would hold them. Mostly small and middling previews (photographs
and pages, in every mode and codec Pillow writes), the previews of
make_previews.py, and the real-world TIFFs of REALWORLD when given.

    /usr/bin/python3 make_batch.py DIR [REALWORLD]

The same Pillow gives the same documents on every run.
"""
import glob
import io
import os
import random
import sys
import tempfile

from make_previews import document, picture, rows_page, main as make_previews

# Pillow's names of the TIFF codecs, by the modes they can store.
CODECS = {
    "RGB": ["raw", "tiff_lzw", "tiff_adobe_deflate", "jpeg", "packbits"],
    "L": ["raw", "tiff_lzw", "tiff_adobe_deflate", "jpeg", "packbits"],
    "P": ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"],
    "1": ["group4", "group3", "tiff_lzw", "packbits"],
    "RGBA": ["tiff_lzw", "tiff_adobe_deflate"],
}
COUNT = 300


def main():
    out = sys.argv[1]
    realworld = sys.argv[2] if len(sys.argv) > 2 else ""
    rng = random.Random(20)
    for n in range(COUNT):
        mode = rng.choice(list(CODECS))
        codec = rng.choice(CODECS[mode])
        # Most previews are small: a few in ten reach 1000 to 2400 pixels.
        long_side = rng.choice([120, 200, 320, 480, 640, 800]) if rng.random() < 0.7 else rng.randint(1000, 2400)
        ratio = rng.choice([4 / 3, 3 / 2, 1.0, 1.414, 0.707, 0.75])
        size = (long_side, max(1, round(long_side / ratio))) if ratio >= 1 else (max(1, round(long_side * ratio)), long_side)
        img = (rows_page(size) if rng.random() < 0.4 else picture(size)).convert(mode)
        buf = io.BytesIO()
        img.save(buf, format="TIFF", compression=codec)
        with open(f"{out}/batch-{n:03d}-{mode}-{codec}-{size[0]}x{size[1]}.doc", "wb") as f:
            f.write(document(buf.getvalue()))

    # The end-to-end previews, their TIFFs left out.
    with tempfile.TemporaryDirectory() as scratch:
        sys.argv = [sys.argv[0], scratch]
        make_previews()
        for doc in glob.glob(os.path.join(scratch, "*.doc")):
            os.rename(doc, os.path.join(out, os.path.basename(doc)))

    for tif in sorted(glob.glob(os.path.join(realworld, "*.tif*"))) if realworld else []:
        with open(tif, "rb") as f:
            data = f.read()
        with open(f"{out}/realworld-{os.path.basename(tif)}.doc", "wb") as f:
            f.write(document(data))


if __name__ == "__main__":
    main()
