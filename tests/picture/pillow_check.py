#!/usr/bin/python3
"""Reads pictures we wrote with Pillow, an implementation we did not write.

  pillow_check.py rgb PICTURE RAW WIDTH HEIGHT MAX_MEAN_ERROR
      PICTURE (BMP or JPEG) must have that size and, as RGB, differ from the top-down RGB bytes
      in RAW by at most MAX_MEAN_ERROR on average (0: identical).
  pillow_check.py gif GIF BMP8
      GIF must hold the pixels of the 8-bit BMP8 exactly: each BMP palette index replaced by its
      rank among the indices used, with the GIF colour table listing those colours in order.
"""
import sys

from PIL import Image


def fail(message):
    print("pillow_check:", message, file=sys.stderr)
    sys.exit(1)


def check_rgb(picture, raw, width, height, max_error):
    image = Image.open(picture)
    if image.size != (width, height):
        fail(f"{picture}: size {image.size}, expected {(width, height)}")
    got = image.convert("RGB").tobytes()
    want = open(raw, "rb").read()
    if len(got) != len(want):
        fail(f"{picture}: {len(got)} pixel bytes, expected {len(want)}")
    if max_error == 0:
        if got != want:
            first = next(i for i in range(len(got)) if got[i] != want[i])
            fail(f"{picture}: pixel byte {first} is {got[first]}, expected {want[first]}")
        return
    error = sum(abs(a - b) for a, b in zip(got, want)) / len(got)
    if error > max_error:
        fail(f"{picture}: mean error {error:.2f} > {max_error}")


def check_gif(gif_path, bmp_path):
    gif = Image.open(gif_path)
    bmp = Image.open(bmp_path)
    if gif.format != "GIF" or bmp.mode != "P":
        fail(f"{gif_path}: format {gif.format}, BMP mode {bmp.mode}")
    if open(gif_path, "rb").read(6) != b"GIF87a":
        fail(f"{gif_path}: not GIF87a")
    if gif.size != bmp.size:
        fail(f"{gif_path}: size {gif.size}, BMP {bmp.size}")
    indices = list(bmp.getdata())
    used = sorted(set(indices))
    rank = {index: n for n, index in enumerate(used)}
    want = [rank[i] for i in indices]
    got = list(gif.getdata())
    if got != want:
        first = next(i for i in range(len(got)) if got[i] != want[i])
        fail(f"{gif_path}: pixel {first} has index {got[first]}, expected {want[first]}")
    bmp_palette = bmp.getpalette()
    gif_palette = gif.getpalette()
    for n, index in enumerate(used):
        if gif_palette[3 * n:3 * n + 3] != bmp_palette[3 * index:3 * index + 3]:
            fail(f"{gif_path}: colour {n} is {gif_palette[3 * n:3 * n + 3]}")


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "rgb":
        check_rgb(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]))
    elif len(sys.argv) == 4 and sys.argv[1] == "gif":
        check_gif(sys.argv[2], sys.argv[3])
    else:
        fail("bad arguments: " + " ".join(sys.argv[1:]))


main()
