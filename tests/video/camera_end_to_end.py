#!/usr/bin/python3
"""`vigilaro snapshot` and `vigilaro record` from the test camera: the picture Take A Picture
makes, read back by Pillow, with the conversions and the texts of vglr.dat; a replayed folder
arrives unchanged; clips read back by ffprobe, ffmpeg and OpenCV, also ones stopped by Ctrl-C, a
service manager or a closed terminal; a FIFO or a device at the path is left alone, a link is
written through; a full disk and a failed conversion are reported; without a camera the commands
say so."""
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

import cv2
from PIL import Image, ImageChops

VIGILARO = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
ENV = private_runtime()


def snapshot(folder, *args, env=None):
    return subprocess.run([VIGILARO, *args], cwd=folder, capture_output=True, text=True,
                          timeout=60, env=ENV if env is None else env)


def said(result, command):
    """How many messages of its own the command printed (the log has lines of its own)."""
    return sum(1 for line in result.stderr.splitlines() if line.startswith(f"vigilaro {command}:"))


with tempfile.TemporaryDirectory() as work:
    # Conversions to JPEG and GIF with the date stamped at the top left, on an opaque green
    # background (COLORREF 0x00FF00), which the scene has nowhere.
    subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"), "pic_convert_jpg=1",
                    "pic_convert_gif=1", "pic_date=1", "pic_date_pos=3",
                    "pic_back_transparent=0", "pic_back_color=65280"], check=True)
    r = snapshot(work, "--test-camera", "snapshot", "shot.bmp")
    check(r.returncode == 0, f"snapshot exit {r.returncode}: {r.stderr}")
    check(r.stdout.split() == ["shot.bmp", "shot.gif", "shot.jpg"], f"printed {r.stdout!r}")
    for name, fmt in (("shot.bmp", "BMP"), ("shot.jpg", "JPEG"), ("shot.gif", "GIF")):
        im = Image.open(os.path.join(work, name))
        check(im.format == fmt and im.size == (640, 480), f"{name}: {im.format} {im.size}")
    bmp = Image.open(os.path.join(work, "shot.bmp")).convert("RGB")
    # The stamped date: its green background in the top left corner, and nowhere else.
    def green(box):
        return sum(1 for p in bmp.crop(box).getdata() if p == (0, 255, 0))
    check(green((0, 0, 80, 16)) > 200, "no stamped date in the top left corner")
    check(green((0, 100, 640, 480)) == 0, "green where no text was stamped")

    # A folder of pictures replays as it is: the snapshot is the first picture.
    pictures = os.path.join(work, "replay")
    os.mkdir(pictures)
    first = Image.radial_gradient("L").resize((320, 240)).convert("RGB")
    first.save(os.path.join(pictures, "a.bmp"))
    with open(os.path.join(pictures, "b.jpg"), "w") as f:
        f.write("not a picture")
    plain = os.path.join(work, "plain")
    os.mkdir(plain)
    env = dict(ENV, VIGILARO_TEST_CAMERA=pictures)
    r = snapshot(plain, "snapshot", "replayed.bmp", env=env)
    check(r.returncode == 0, f"replay exit {r.returncode}: {r.stderr}")
    got = Image.open(os.path.join(plain, "replayed.bmp")).convert("RGB")
    check(ImageChops.difference(got, first).getbbox() is None, "the replayed picture differs")

    # A grab that cannot happen leaves no file behind, not even an older one.
    if not glob.glob("/dev/video*"):
        old = os.path.join(plain, "old.bmp")
        first.save(old)
        env = {k: v for k, v in ENV.items() if k != "VIGILARO_TEST_CAMERA"}
        r = snapshot(plain, "snapshot", "old.bmp", env=env)
        check(r.returncode == 1 and "no video device" in r.stderr, f"no device: {r.stderr}")
        r = snapshot(plain, "snapshot", env=env)
        check(r.returncode == 2, "a missing file name is a usage error")

    # A JPEG that cannot be written (a folder has its name): the BMP stays, though the settings
    # remove it after converting, and the command fails saying why.
    failing = os.path.join(work, "failing")
    os.mkdir(failing)
    subprocess.run([WRITE_SETTINGS, os.path.join(failing, "vglr.dat"), "pic_convert_jpg=1",
                    "pic_remove_bmp=1"], check=True)
    os.mkdir(os.path.join(failing, "shot.jpg"))
    r = snapshot(failing, "--test-camera", "snapshot", "shot.bmp")
    check(r.returncode == 1 and said(r, "snapshot") == 1 and "shot.bmp" in r.stderr,
          f"failed conversion: exit {r.returncode}, {r.stderr!r}")
    check(os.path.isfile(os.path.join(failing, "shot.bmp")), "the BMP of a failed JPEG is gone")

    # Only a regular file is replaced: a FIFO and a link to a device stay as they are, a link to
    # a picture is written through.
    odd = os.path.join(work, "odd")
    os.mkdir(odd)
    os.mkfifo(os.path.join(odd, "fifo"))
    os.symlink("/dev/null", os.path.join(odd, "null"))
    first.save(os.path.join(odd, "target.bmp"))
    os.symlink("target.bmp", os.path.join(odd, "link.bmp"))
    for command in (["snapshot"], ["record", "--seconds", "1"]):
        for name in ("fifo", "null"):
            r = snapshot(odd, "--test-camera", command[0], name, *command[1:])
            check(r.returncode == 1 and "not a regular file" in r.stderr,
                  f"{command[0]} to {name}: exit {r.returncode}, {r.stderr!r}")
    check(stat.S_ISFIFO(os.lstat(os.path.join(odd, "fifo")).st_mode), "the FIFO was replaced")
    check(os.readlink(os.path.join(odd, "null")) == "/dev/null", "the device link was replaced")
    r = snapshot(odd, "--test-camera", "snapshot", "link.bmp")
    check(r.returncode == 0, f"snapshot through a link: {r.stderr}")
    check(os.path.islink(os.path.join(odd, "link.bmp")), "the link was replaced")
    check(Image.open(os.path.join(odd, "target.bmp")).size == (640, 480),
          "the link's target holds no new picture")
    check(sorted(os.listdir(odd)) == ["fifo", "link.bmp", "null", "target.bmp"],
          f"files left: {sorted(os.listdir(odd))}")

def probe(clip):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                        "stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_frames:"
                        "format=duration", "-of", "json", clip],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return {}, 0.0
    data = json.loads(r.stdout)
    return data["streams"][0], float(data["format"].get("duration", 0))


def opencv_frames(clip):
    """Frames OpenCV's own Motion-JPEG reader reads, None when it refuses the clip."""
    capture = cv2.VideoCapture(clip, cv2.CAP_OPENCV_MJPEG)
    if not capture.isOpened():
        return None
    frames = 0
    while capture.read()[0]:
        frames += 1
    return frames


def last_frame_decodes(clip, seconds):
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", str(seconds), "-i", clip,
                        "-frames:v", "1", "-f", "null", "-"], capture_output=True, text=True,
                       timeout=60)
    return r.returncode == 0 and not r.stderr.strip()


with tempfile.TemporaryDirectory() as work:
    # Three seconds at 15 frames per second, Motion-JPEG (the codec until one is chosen).
    r = snapshot(work, "--test-camera", "record", "clip.avi", "--seconds", "3")
    check(r.returncode == 0 and r.stdout.strip() == "clip.avi", f"record: {r.stderr}")
    stream, duration = probe(os.path.join(work, "clip.avi"))
    check(stream.get("codec_name") == "mjpeg" and stream.get("width") == 640,
          f"clip stream {stream}")
    check(stream.get("r_frame_rate") == "15/1", f"rate {stream.get('r_frame_rate')}")
    # Frame positions: the pictures and the ones held for a late frame, 45 and not 46. How many
    # of them are pictures of their own depends on how busy the machine is, not on the clip.
    check(0 < int(stream.get("nb_read_frames", 0)) <= 45 and abs(duration - 3.0) < 0.01,
          f"frames {stream.get('nb_read_frames')}, duration {duration}")
    check(stream.get("nb_frames") == "45", f"positions {stream.get('nb_frames')}")
    check(last_frame_decodes(os.path.join(work, "clip.avi"), 2.95), "the last frame decodes")
    check(opencv_frames(os.path.join(work, "clip.avi")) == 45, "OpenCV reads the clip")
    check(glob.glob(os.path.join(work, "*.tmp*")) == [], "a temporary file was left")

    # A name ending in .mp4 gets an H.264 MP4 clip, though it is written under a temporary name.
    r = snapshot(work, "--test-camera", "record", "clip.mp4", "--seconds", "2")
    check(r.returncode == 0, f"record mp4: {r.stderr}")
    stream, duration = probe(os.path.join(work, "clip.mp4"))
    check(stream.get("codec_name") == "h264" and stream.get("width") == 640,
          f"mp4 clip stream {stream}")
    check(abs(duration - 2.0) < 0.05, f"mp4 duration {duration}")

    # Ctrl-C, a service manager's stop and a closed terminal end a long recording early with a
    # clip that plays to its end, its index written.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name = f"long-{sig.name}.avi"
        p = subprocess.Popen([VIGILARO, "--test-camera", "record", name, "--seconds", "60"],
                             cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=ENV)
        deadline = 0
        while not glob.glob(os.path.join(work, name + ".tmp*")) and deadline < 200:
            subprocess.run(["sleep", "0.05"])
            deadline += 1
        subprocess.run(["sleep", "1"])
        p.send_signal(sig)
        out, err = p.communicate(timeout=30)
        check(p.returncode == 0, f"record after {sig.name}: exit {p.returncode}, {err}")
        clip = os.path.join(work, name)
        stream, duration = probe(clip)
        check(0.5 < duration < 10 and int(stream.get("nb_read_frames", 0)) > 5,
              f"clip stopped by {sig.name}: {duration} s, {stream}")
        check(os.path.exists(clip) and b"idx1" in open(clip, "rb").read(),
              f"clip stopped by {sig.name} has no index")
        # OpenCV reads a frame for each position, held ones included.
        check((opencv_frames(clip) or 0) >= int(stream.get("nb_read_frames", 1)),
              f"OpenCV reads the clip stopped by {sig.name}")

    r = snapshot(work, "--test-camera", "record", "x.avi", "--seconds", "0")
    check(r.returncode == 2, "--seconds 0 is a usage error")

    # A disk that fills while recording: the short clip plays, and the command fails saying so.
    disk = os.path.join(work, "disk")
    os.mkdir(disk)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", disk]).returncode == 0
    if not mounted:
        print("skipped: the full disk needs root to mount a small tmpfs")
    else:
        try:
            r = snapshot(disk, "--test-camera", "record", "full.avi", "--seconds", "5")
            check(r.returncode == 1 and said(r, "record") == 1 and "No space left" in r.stderr,
                  f"full disk: exit {r.returncode}, {r.stderr!r}")
            stream, duration = probe(os.path.join(disk, "full.avi"))
            check(int(stream.get("nb_read_frames", 0)) >= 1 and duration < 4,
                  f"short clip: {duration} s, {stream}")
        finally:
            subprocess.run(["umount", disk])

finish()
