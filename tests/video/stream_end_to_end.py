#!/usr/bin/python3
"""`vigilaro snapshot URL FILE` and `vigilaro record URL FILE` from an RTSP camera (GStreamer's
RTSP server behind Basic auth): the picture read back by Pillow at the stream's size, the clip
by ffprobe, the password in no output; a wrong password and a camera that never answers end
with a message instead of waiting. An MP4 clip holds the stream's own H.264 and its sound, and a
recorder killed with SIGKILL leaves a clip that plays."""
import glob
import json
import os
import socket
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402
from rtsp_server import RtspServer  # noqa: E402

from PIL import Image

VIGILARO = os.environ["VIGILARO_BINARY"]
ENV = private_runtime()
SECRET = "Str3am-Secret"


def run(folder, *args, timeout=60):
    return subprocess.run([VIGILARO, *args], cwd=folder, capture_output=True, text=True,
                          timeout=timeout, env=ENV)


with tempfile.TemporaryDirectory() as work, \
        RtspServer(size="352x288", user="cam", password=SECRET, audio="pcmu") as server:
    r = run(work, "snapshot", server.url(), "shot.bmp")
    check(r.returncode == 0, f"snapshot exit {r.returncode}: {r.stderr}")
    check(r.stdout.split() == ["shot.bmp"], f"printed {r.stdout!r}")
    im = Image.open(os.path.join(work, "shot.bmp"))
    check(im.format == "BMP" and im.size == (352, 288), f"shot.bmp: {im.format} {im.size}")
    # videotestsrc's ball scene: a black background with a white ball, not one flat colour.
    extrema = im.convert("L").getextrema()
    check(extrema[1] - extrema[0] > 100, f"a flat picture: {extrema}")
    check(SECRET not in r.stdout + r.stderr, "the password was printed")

    r = run(work, "record", server.url(), "clip.avi", "--seconds", "2")
    check(r.returncode == 0, f"record exit {r.returncode}: {r.stderr}")
    probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-count_frames",
                            "-show_streams", "-show_format", os.path.join(work, "clip.avi")],
                           capture_output=True, text=True)
    check(probe.returncode == 0, f"ffprobe: {probe.stderr}")
    if probe.returncode == 0:
        info = json.loads(probe.stdout)
        video = info["streams"][0]
        check((video["width"], video["height"]) == (352, 288), f"clip size {video}")
        check(int(video.get("nb_read_frames", 0)) >= 10, f"clip frames {video}")
        check(1.5 <= float(info["format"]["duration"]) <= 3.5, f"clip length {info['format']}")
    check(SECRET not in r.stdout + r.stderr, "the password was printed by record")

    # Killed mid-way: the clip (still under its temporary name) plays up to its last fragment.
    recorder = subprocess.Popen([VIGILARO, "record", server.url(), "killed.mp4", "--seconds", "60"],
                                cwd=work, env=ENV, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    pattern = os.path.join(work, "killed.mp4.tmp*")
    deadline = time.monotonic() + 20
    while not glob.glob(pattern) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(4)
    recorder.send_signal(signal.SIGKILL)
    recorder.wait()
    left = glob.glob(pattern)
    check(len(left) == 1, f"the killed recorder left {left}")
    if left:
        probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams",
                                "-show_format", left[0]], capture_output=True, text=True)
        check(probe.returncode == 0, f"ffprobe of the killed clip: {probe.stderr}")
        if probe.returncode == 0:
            info = json.loads(probe.stdout)
            kinds = {s["codec_type"]: s for s in info["streams"]}
            video = kinds.get("video", {})
            check(video.get("codec_name") == "h264" and video.get("width") == 352,
                  f"killed clip video {video}")
            check(kinds.get("audio", {}).get("codec_name") == "aac", f"killed clip {kinds}")
            check(float(info["format"].get("duration", 0)) >= 2, f"killed clip {info['format']}")
        played = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", left[0], "-f", "null",
                                 "-"], capture_output=True, text=True)
        check(played.returncode == 0 and played.stderr == "",
              f"the killed clip does not play: {played.stderr}")

    r = run(work, "snapshot", server.url(password="wrong-one"), "refused.bmp")
    check(r.returncode == 1, f"wrong password: exit {r.returncode}")
    check("delivers no picture" in r.stderr, f"wrong password: {r.stderr}")
    check("wrong-one" not in r.stderr and SECRET not in r.stderr, "a password was printed")
    check(not os.path.exists(os.path.join(work, "refused.bmp")), "a picture without a camera")

    # A camera that takes the connection and never answers.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        port = silent.getsockname()[1]
        r = run(work, "snapshot", f"rtsp://127.0.0.1:{port}/cam", "silent.bmp")
        check(r.returncode == 1 and "delivers no picture" in r.stderr,
              f"silent camera: exit {r.returncode}: {r.stderr}")

finish()
