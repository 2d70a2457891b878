#!/usr/bin/python3
"""`vigilaro compare` on BMP pictures made by Pillow: the percentage as the last number, -1 where
no comparison can be made, exit 1 on an unreadable file and 2 on a usage error."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

from PIL import Image

VIGILARO = os.environ["VIGILARO_BINARY"]
ENV = private_runtime()


def compare(folder, *args):
    return subprocess.run([VIGILARO, "compare", *args], cwd=folder, capture_output=True,
                          text=True, timeout=60, env=ENV)


def last_number(r):
    words = r.stdout.split()
    return float(words[-1]) if words else None


def write_mask(path, width, height, marked):
    with open(path, "wb") as f:
        f.write(struct.pack("<hh", width, height))
        f.write(bytes(1 if marked(x, y) else 0 for y in range(height) for x in range(width)))


with tempfile.TemporaryDirectory() as work:
    def path(name):
        return os.path.join(work, name)

    # 322 pixels wide: the rows are padded. A white square in the top left quarter.
    start = Image.new("RGB", (322, 240), (40, 80, 120))
    start.save(path("start.bmp"))
    akt = start.copy()
    akt.paste((255, 255, 255), (0, 0, 161, 120))
    akt.save(path("akt.bmp"))
    # Sensor noise of up to 10 per channel counts as unchanged.
    noisy = Image.new("RGB", (322, 240), (50, 90, 130))
    noisy.save(path("noisy.bmp"))

    r = compare(work, "start.bmp", "akt.bmp")
    check(r.returncode == 0 and last_number(r) == 25.0, f"whole picture: {r.returncode} {r.stdout!r}")
    r = compare(work, "start.bmp", "noisy.bmp")
    check(r.returncode == 0 and last_number(r) == 0.0, f"noise: {r.stdout!r}")
    r = compare(work, "start.bmp", "noisy.bmp", "--pixel-diff", "9")
    check(r.returncode == 0 and last_number(r) == 100.0, f"--pixel-diff 9: {r.stdout!r}")
    # Without --pixel-diff the detector's threshold of vglr.dat in the folder counts.
    subprocess.run([os.environ["VIGILARO_WRITE_SETTINGS"], path("vglr.dat"), "md_pixel_diff=9"],
                   check=True)
    r = compare(work, "start.bmp", "noisy.bmp")
    check(r.returncode == 0 and last_number(r) == 100.0, f"md_pixel_diff 9: {r.stdout!r}")
    r = compare(work, "start.bmp", "noisy.bmp", "--pixel-diff", "10")
    check(r.returncode == 0 and last_number(r) == 0.0, f"--pixel-diff over vglr.dat: {r.stdout!r}")
    os.remove(path("vglr.dat"))

    # Masks mark rows from the top: the top left corner sees the square, the bottom does not.
    write_mask(path("top.bin"), 322, 240, lambda x, y: x < 10 and y < 10)
    write_mask(path("bottom.bin"), 322, 240, lambda x, y: x < 10 and y >= 230)
    write_mask(path("none.bin"), 322, 240, lambda x, y: False)
    write_mask(path("small.bin"), 160, 120, lambda x, y: True)
    for mask, expected in (("top.bin", 100.0), ("bottom.bin", 0.0), ("none.bin", -1.0),
                           ("small.bin", -1.0)):
        r = compare(work, "start.bmp", "akt.bmp", "--mask", mask)
        check(r.returncode == 0 and last_number(r) == expected,
              f"--mask {mask}: {r.returncode} {r.stdout!r} {r.stderr!r}")

    # Pictures of different sizes give no result.
    Image.new("RGB", (160, 120)).save(path("other.bmp"))
    r = compare(work, "start.bmp", "other.bmp")
    check(r.returncode == 0 and last_number(r) == -1.0, f"other size: {r.stdout!r}")

    # Unreadable input: a message and exit 1.
    with open(path("text.bmp"), "w") as f:
        f.write("not a picture")
    with open(path("cut.bin"), "wb") as f:
        f.write(struct.pack("<hh", 322, 240) + b"\1" * 100)
    for args in (("start.bmp", "missing.bmp"), ("missing.bmp", "akt.bmp"),
                 ("text.bmp", "akt.bmp"), ("start.bmp", "akt.bmp", "--mask", "cut.bin"),
                 ("start.bmp", "akt.bmp", "--mask", "missing.bin")):
        r = compare(work, *args)
        check(r.returncode == 1 and r.stderr.strip() != "" and r.stdout == "",
              f"{args}: {r.returncode} {r.stdout!r} {r.stderr!r}")

    # Usage errors: exit 2.
    for args in ((), ("start.bmp",), ("start.bmp", "akt.bmp", "third.bmp"),
                 ("start.bmp", "akt.bmp", "--pixel-diff"),
                 ("start.bmp", "akt.bmp", "--pixel-diff", "x"),
                 ("start.bmp", "akt.bmp", "--mask"), ("start.bmp", "akt.bmp", "--bogus")):
        r = compare(work, *args)
        check(r.returncode == 2 and "usage" in r.stderr, f"{args}: {r.returncode} {r.stderr!r}")

finish()
