#!/usr/bin/python3
"""Pillow's Lanczos resize on the sizes of resample_bench.cpp, single-threaded.

Run with Debian's interpreter and python3-pil: /usr/bin/python3 pillow_resize.py
Prints the median wall and CPU time of each case in milliseconds. "RGBA" is what a
caller gets (Pillow premultiplies around the filter); "RGBa" is the filter on
already premultiplied pixels, like the resampler's 8-bit RGBA kind.
"""
import statistics
import sys
import time

from PIL import Image

CASES = [
    ((4000, 3000), (2667, 2000), "reduce1.5"),
    ((4000, 3000), (800, 600), "reduce5"),
    ((4000, 3000), (200, 150), "reduce20"),
    ((4000, 3000), (1024, 768), "reduce3.9"),
    ((800, 600), (2000, 1500), "enlarge2.5"),
]


def source(mode, size):
    # Gradients with noise, like the C++ benchmark's source.
    noise = Image.effect_noise(size, 40).convert("L")
    grad = Image.linear_gradient("L").resize(size)
    bands = {"L": 1, "RGBA": 4, "RGBa": 4}[mode]
    base = Image.merge("RGBA", [grad, noise, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT), noise])
    if bands == 1:
        return Image.blend(grad, noise, 0.3)
    img = base.copy()
    if mode == "RGBa":
        img = img.convert("RGBa")
    return img


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    lanczos = Image.Resampling.LANCZOS
    print(f"Pillow {Image.__version__}, median of {runs} runs")
    for mode in ("RGBA", "RGBa", "L"):
        for src_size, dst_size, label in CASES:
            img = source(mode, src_size)
            img.resize(dst_size, lanczos)  # warm up
            wall, cpu = [], []
            for _ in range(runs):
                t, c = time.perf_counter(), time.process_time()
                img.resize(dst_size, lanczos)
                wall.append(time.perf_counter() - t)
                cpu.append(time.process_time() - c)
            print(f"Pillow/{mode}/{label}/{src_size[0]}x{src_size[1]}->{dst_size[0]}x{dst_size[1]}"
                  f"  {statistics.median(wall) * 1000:9.2f} ms"
                  f"  {statistics.median(cpu) * 1000:9.2f} ms CPU")


if __name__ == "__main__":
    main()
