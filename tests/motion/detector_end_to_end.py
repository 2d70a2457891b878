#!/usr/bin/python3
"""The detector guarding a room without a display: `vigilaro --headless` with start_detector set,
the test camera replaying a folder of pictures and a painted mask. A box moving inside the
painted half is found (pictures taken, protocol lines written); the same box moving in the other
half is not; a still scene with sensor noise gives nothing at the default settings; clips of
the set length are recorded at detections and read back by ffprobe."""
import glob
import json
import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

from PIL import Image

VIGILARO = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
W, H = 320, 240
RUN_SECONDS = 4


def scene(box_x, noise, seed):
    """A grey room with per-pixel noise of the given kind, and a white 60 x 60 box at box_x."""
    rnd = random.Random(seed)
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            v = 120 + int(noise(rnd))
            px[x, y] = (v, v + 4, v - 6)
    if box_x is not None:
        im.paste((250, 250, 250), (box_x, 90, box_x + 60, 150))
    return im


def run_headless(folder, pictures, settings):
    """Runs the program headless in folder for a few seconds on the replayed pictures."""
    replay = os.path.join(folder, "replay")
    os.mkdir(replay)
    for i, im in enumerate(pictures):
        im.save(os.path.join(replay, f"f{i:02d}.bmp"))
    # The left half of the picture is the painted area.
    mask = bytes(1 if x < W // 2 else 0 for _ in range(H) for x in range(W))
    with open(os.path.join(folder, f"mask_{W}x{H}.bin"), "wb") as f:
        f.write(struct.pack("<hh", W, H) + mask)
    subprocess.run([WRITE_SETTINGS, os.path.join(folder, "vglr.dat"), "start_detector=1",
                    "cam_driver_name=Vigilaro Test Camera 7.2", "md_act_pic=1",
                    "md_act_protocol=1", "md_often=1", "md_every=0", *settings], check=True)
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    env = dict(os.environ, VIGILARO_TEST_CAMERA=replay, XDG_RUNTIME_DIR=private,
               XDG_CONFIG_HOME=private, HOME=private)
    p = subprocess.Popen([VIGILARO, "--headless", "--workdir", folder], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(RUN_SECONDS)
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=30)
    check(p.returncode == 0, f"exit {p.returncode}: {err}")
    check("running headless" in out, f"no headless greeting: {out!r}")
    taken = sorted(glob.glob(os.path.join(folder, "move_*.bmp")))
    with open(os.path.join(folder, "cam_prot.txt")) as f:
        protocol = f.read()
    return taken, protocol, err


def probe(clip):
    """Video frames ffprobe counts in a clip, and its duration in seconds."""
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=nb_read_frames:format=duration", "-of", "json",
                        clip], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return 0, 0.0
    data = json.loads(r.stdout)
    return int(data["streams"][0].get("nb_read_frames", 0)), float(data["format"]["duration"])


LINE = re.compile(r"Nr\.:\d{3}   DATE: \d\d-\d\d-\d\d   TIME: \d\d:\d\d:\d\d \n")
small_noise = lambda rnd: rnd.randint(-3, 3)  # noqa: E731

with tempfile.TemporaryDirectory() as work:
    # Inside the area: the box walks across the left half.
    inside = os.path.join(work, "inside")
    os.mkdir(inside)
    frames = [scene(x, small_noise, i) for i, x in enumerate((10, 50, 90, 50))]
    taken, protocol, err = run_headless(inside, frames, ["md_threshold_pct=5"])
    check(len(taken) >= 2, f"pictures at detections inside the area: {taken} {err}")
    for path in taken[:1]:
        im = Image.open(path)
        check(im.format == "BMP" and im.size == (W, H), f"{path}: {im.format} {im.size}")
    lines = protocol.splitlines(keepends=True)
    check(len(lines) == len(taken) and all(LINE.fullmatch(l) for l in lines),
          f"one protocol line per picture: {lines!r} for {len(taken)} pictures")
    check(lines[:1] == [] or lines[0].startswith("Nr.:001 "), f"first line {lines[:1]}")

    # Outside the area: the same walk in the right half is no motion.
    outside = os.path.join(work, "outside")
    os.mkdir(outside)
    frames = [scene(x + W // 2 + 10, small_noise, i) for i, x in enumerate((0, 40, 80, 40))]
    taken, protocol, err = run_headless(outside, frames, ["md_threshold_pct=5"])
    check(taken == [] and protocol == "", f"detections outside the area: {taken} {protocol!r}")
    check(os.path.exists(os.path.join(outside, "start.bmp")) and
          os.path.exists(os.path.join(outside, "akt.bmp")), "the detector did not test")

    # A still scene with sensor noise, at the default threshold and pixel difference.
    still = os.path.join(work, "still")
    os.mkdir(still)
    frames = [scene(None, lambda rnd: rnd.gauss(0, 6), i) for i in range(4)]
    taken, protocol, err = run_headless(still, frames, [])
    check(taken == [] and protocol == "", f"detections in a still scene: {taken} {protocol!r}")

    # Clips of one second, numbered, at the detections inside the area.
    clips = os.path.join(work, "clips")
    os.mkdir(clips)
    frames = [scene(x, small_noise, i) for i, x in enumerate((10, 50, 90, 50))]
    taken, protocol, err = run_headless(clips, frames, ["md_threshold_pct=5", "md_act_avi=1",
                                                        "md_avi_numbered=1", "md_avi_length_s=1"])
    made = sorted(glob.glob(os.path.join(clips, "move_*.avi")))
    check(len(made) >= 1 and os.path.basename(made[0]) == "move_001.avi", f"clips: {made} {err}")
    # The last clip may have been cut short when the program was stopped.
    for clip in made[:-1]:
        count, duration = probe(clip)
        check(count > 0 and 0.8 <= duration <= 1.6, f"{clip}: {count} frames, {duration} s")
    check(len(taken) == len(made), f"a picture with each clip: {taken} {made}")

finish()
