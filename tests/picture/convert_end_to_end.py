#!/usr/bin/python3
"""`vigilaro convert` on a camera-sized picture, its JPEG and GIF read back by Pillow and
ImageMagick, and the failures a user meets."""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageStat

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_env import private_runtime  # noqa: E402

VIGILARO = os.environ["VIGILARO_BINARY"]
ENV = private_runtime()
WIDTH, HEIGHT = 640, 480


def camera_scene(path):
    """A lit scene with edges and sensor noise, as a camera delivers it."""
    red = Image.linear_gradient("L").resize((WIDTH, HEIGHT)).rotate(90)
    green = Image.radial_gradient("L").resize((WIDTH, HEIGHT))
    blue = Image.linear_gradient("L").resize((WIDTH, HEIGHT))
    scene = Image.merge("RGB", (red, green, blue))
    draw = ImageDraw.Draw(scene)
    draw.rectangle((100, 80, 300, 260), fill=(200, 180, 40))
    draw.ellipse((380, 200, 560, 420), fill=(30, 60, 160))
    draw.line((0, 470, 640, 300), fill=(250, 250, 250), width=5)
    noise = Image.effect_noise((WIDTH, HEIGHT), 12).convert("RGB")
    scene = ImageChops.add(ImageChops.subtract(scene, Image.new("RGB", scene.size, (64,) * 3)),
                           noise, 1.0, -64)
    scene.save(path, "BMP")
    return scene


def convert(folder, *args):
    return subprocess.run([VIGILARO, "convert", *args], cwd=folder, capture_output=True,
                          text=True, timeout=120, env=ENV)


def mean_difference(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


def check(condition, message):
    if not condition:
        print("FAIL:", message, file=sys.stderr)
        sys.exit(1)


def main():
    folder = tempfile.mkdtemp(prefix="vigilaro_convert_")
    try:
        scene = camera_scene(os.path.join(folder, "cam.bmp"))
        result = convert(folder, "cam.bmp", "--jpg", "--gif", "--quality", "75")
        check(result.returncode == 0, f"convert failed: {result.stderr}")
        check(not os.path.exists(os.path.join(folder, "col256.bmp")), "col256.bmp left behind")

        jpeg = Image.open(os.path.join(folder, "cam.jpg"))
        check(jpeg.format == "JPEG" and jpeg.size == (WIDTH, HEIGHT), f"JPEG {jpeg.format} {jpeg.size}")
        check("progressive" not in jpeg.info, "JPEG is not baseline")
        error = mean_difference(jpeg.convert("RGB"), scene)
        check(error < 8, f"JPEG differs from the source by {error:.2f} on average")

        gif_path = os.path.join(folder, "cam.gif")
        check(open(gif_path, "rb").read(6) == b"GIF87a", "not GIF87a")
        gif = Image.open(gif_path)
        check(gif.format == "GIF" and gif.mode == "P" and gif.size == (WIDTH, HEIGHT),
              f"GIF {gif.format} {gif.mode} {gif.size}")
        used = gif.getcolors(256)
        check(used is not None and len(used) <= 216, "more than 216 colours")
        palette = gif.getpalette()
        for _, index in used:
            check(all(v % 51 == 0 for v in palette[3 * index:3 * index + 3]),
                  f"colour {index} is not on the 6x6x6 cube")
        # Dithering keeps local averages: blurred, the GIF looks like the source.
        blur = ImageFilter.BoxBlur(4)
        error = mean_difference(gif.convert("RGB").filter(blur), scene.filter(blur))
        check(error < 10, f"blurred GIF differs from the blurred source by {error:.2f}")

        # ImageMagick, a second reader, agrees on what the files are.
        for name, kind in (("cam.jpg", "JPEG"), ("cam.gif", "GIF")):
            out = subprocess.run(["/usr/bin/identify", "-format", "%m %w %h",
                                  os.path.join(folder, name)], capture_output=True, text=True)
            check(out.stdout.strip() == f"{kind} {WIDTH} {HEIGHT}", f"identify {name}: {out.stdout}{out.stderr}")

        # The same picture gives the same GIF.
        first = open(gif_path, "rb").read()
        check(convert(folder, "cam.bmp", "--gif").returncode == 0, "second GIF conversion")
        check(open(gif_path, "rb").read() == first, "GIF output changed between runs")

        # Failures: a message, a non-zero exit, nothing written, nothing lost.
        result = convert(folder, "missing.bmp", "--jpg")
        check(result.returncode != 0 and "missing.bmp" in result.stderr, f"missing file: {result}")
        data = open(os.path.join(folder, "cam.bmp"), "rb").read()
        with open(os.path.join(folder, "cut.bmp"), "wb") as f:
            f.write(data[: len(data) // 2])
        result = convert(folder, "cut.bmp", "--jpg", "--gif")
        check(result.returncode != 0 and "Read Error" in result.stderr, f"truncated BMP: {result}")
        for name in ("cut.jpg", "cut.gif", "col256.bmp"):
            check(not os.path.exists(os.path.join(folder, name)), f"{name} written for a bad BMP")
        check(os.path.getsize(os.path.join(folder, "cut.bmp")) == len(data) // 2, "input changed")
        # A palette picture as ImageMagick writes it (124-byte header, colour table after it)
        # converts with its own colours; an OS/2 file is refused with a message naming it.
        magick = os.path.join(folder, "pal.bmp")
        subprocess.run(["/usr/bin/convert", os.path.join(folder, "cam.bmp"), "-colors", "64",
                        "-type", "palette", "-compress", "none", magick], check=True)
        result = convert(folder, "pal.bmp", "--jpg", "--gif")
        check(result.returncode == 0, f"palette BMP: {result.stderr}")
        palette = Image.open(magick).convert("RGB")
        error = mean_difference(Image.open(os.path.join(folder, "pal.jpg")).convert("RGB").filter(blur),
                                palette.filter(blur))
        check(error < 4, f"JPEG of the palette BMP differs from it by {error:.2f} on average")
        error = mean_difference(Image.open(os.path.join(folder, "pal.gif")).convert("RGB").filter(blur),
                                palette.filter(blur))
        check(error < 5, f"GIF of the palette BMP differs from it by {error:.2f} on average")
        subprocess.run(["/usr/bin/convert", os.path.join(folder, "cam.bmp"),
                        "bmp2:" + os.path.join(folder, "os2.bmp")], check=True)
        result = convert(folder, "os2.bmp", "--jpg")
        check(result.returncode == 1 and "OS/2" in result.stderr, f"OS/2 BMP: {result}")
        check(not os.path.exists(os.path.join(folder, "os2.jpg")), "JPEG written for an OS/2 BMP")

        result = convert(folder, "cam.bmp", "--jpg", "--quality", "high")
        check(result.returncode == 2 and "quality" in result.stderr, f"bad quality: {result}")
    finally:
        shutil.rmtree(folder)
    print("convert end to end: OK")


main()
