#!/usr/bin/env python3
"""Draws the main window's background picture, resources/panel_background.png.

A dark steel-blue plate with a soft light from the top left, fine brushed streaks and a faint
lens-like ring at the right, dark enough for green text with a black shadow to stay readable.
The picture is stretched over the window, so it has no hard pattern that stretching would
distort. Deterministic: the same picture on every run.

    python3 scripts/make_background.py [output.png]
"""
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageFilter

W, H = 720, 420


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "resources" / "panel_background.png")
    rng = random.Random(7201)

    # Brushed streaks: horizontal noise, blurred along the rows only.
    streaks = Image.new("L", (W, H))
    streaks.putdata([rng.randrange(256) for _ in range(W * H)])
    streaks = streaks.resize((W // 24, H), Image.BILINEAR).resize((W, H), Image.BICUBIC)
    streaks = streaks.filter(ImageFilter.GaussianBlur(0.6))
    s = streaks.load()

    img = Image.new("RGB", (W, H))
    px = img.load()
    cx, cy = W * 0.80, H * 0.62
    for y in range(H):
        t = y / (H - 1)
        for x in range(W):
            # Base: navy at the top to near black at the bottom.
            r = 30 - 18 * t
            g = 44 - 26 * t
            b = 64 - 36 * t
            # Light from the top left.
            d = math.hypot(x / W, y / H * 0.8)
            glow = max(0.0, 1.0 - d * 1.4) ** 2 * 26
            # A faint ring, like the rim of a lens.
            ring_d = math.hypot(x - cx, y - cy)
            ring = math.exp(-((ring_d - 120) / 7.0) ** 2) * 10 + \
                math.exp(-((ring_d - 150) / 3.0) ** 2) * 5
            grain = (s[x, y] - 128) / 128 * 4
            px[x, y] = (
                int(max(0, min(255, r + glow * 0.7 + ring * 0.5 + grain))),
                int(max(0, min(255, g + glow * 0.9 + ring * 0.9 + grain))),
                int(max(0, min(255, b + glow * 1.2 + ring * 1.2 + grain))),
            )
    img.save(out, optimize=True)
    print(f"wrote {out} ({W}x{H})")


if __name__ == "__main__":
    main()
