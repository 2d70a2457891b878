#!/usr/bin/python3
"""The main window driven by control names over the accessibility bus, as a user with a screen
reader would: the test camera's live picture halted and run again, a faster preview, two
numbered pictures, a clip, the Settings sheet and the viewer when they open, Quit; then the files
and vglr.dat the program leaves, read back by Pillow, ffprobe and `vigilaro settings`.

Runs under a virtual display with a session bus (see tests/app/CMakeLists.txt)."""
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
from checks import check, finish  # noqa: E402
import atspi_driver as ui  # noqa: E402

from PIL import Image  # noqa: E402

VIGILARO = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
TITLE = "Vigilaro 7.2"

CONTROLS = ["Run Video", "Halt Video", "Show Window", "Hide Window", "Fullscreen", "Only Preview",
            "Preview On Top", "Video Source", "Video Format", "Video Display",
            "Video Compression", "Start AVI Record", "Stop AVI Record", "Select AVI Filename",
            "View AVI",
            "Take A Picture", "View Picture", "Select Picture Filename", "Start", "Stop",
            "Adjust Motion Detector", "About", "Activate File Transfer", "Adjust File Transfer",
            "Settings", "Hide main window", "Quit", "+", "--"]


def enabled(app, name):
    node = ui.find(app, name)
    return node is not None and ui.is_enabled(node)


def value(app, name):
    node = ui.find(app, name)
    return ui.value_of(node) if node is not None else None


def until(predicate, timeout=5.0):
    return bool(ui.wait_for(predicate, timeout))


def top_windows(app):
    names = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getState().contains(ui.pyatspi.STATE_SHOWING):
            names.append(w.name)
    return names


def run(work):
    subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"), "pic_numbered=1"],
                   check=True)
    env = ui.environment_for_program(os.path.join(work, ".runtime"))
    program = subprocess.Popen([VIGILARO, "--workdir", work, "--test-camera"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        app = ui.find_application()
        check(app is not None, "the program shows up on the accessibility bus")
        if app is None:
            if program.poll() is None:
                program.kill()
            print("program said:", program.communicate()[0][-3000:])
            return program
        check(ui.window(app, TITLE) is not None, "the main window is shown")
        for name in CONTROLS:
            check(ui.find(app, name) is not None, f"control {name!r} found by its name")

        # Startup done: the stored settings run the preview.
        check(until(lambda: enabled(app, "Halt Video")), "the preview runs after startup")
        check(not enabled(app, "Run Video"), "Run Video is off while the preview runs")
        ui.press(ui.find(app, "Halt Video"))
        check(until(lambda: enabled(app, "Run Video") and not enabled(app, "Halt Video")),
              "Halt Video stops the preview")
        ui.press(ui.find(app, "Run Video"))
        check(until(lambda: enabled(app, "Halt Video")), "Run Video starts it again")

        ui.press(ui.find(app, "+"))
        check(until(lambda: value(app, "Frames per second") == "21"),
              f"+ shows 21 frames per second (shows {value(app, 'Frames per second')!r})")

        check(value(app, "Picture file name") == "test001.bmp",
              f"numbered picture name before the first ({value(app, 'Picture file name')!r})")
        for n in (1, 2):
            # A press is animated (the button shows it for a moment): one at a time.
            path = os.path.join(work, f"test{n:03d}.bmp")
            ui.press(ui.find(app, "Take A Picture"))
            check(until(lambda: os.path.exists(path)), f"picture {n} written")
            check(until(lambda n=n: value(app, "Picture file name") == f"test{n:03d}.bmp"),
                  f"the label names picture {n}")
            if os.path.exists(path):
                with Image.open(path) as im:
                    check(im.format == "BMP" and im.size == (640, 480),
                          f"picture {n}: {im.format} {im.size}")

        # A clip: while it records only the preview controls and Stop stay usable.
        ui.press(ui.find(app, "Start AVI Record"))
        check(until(lambda: enabled(app, "Stop AVI Record")), "recording starts")
        for name in ("Take A Picture", "Start AVI Record", "Settings", "About", "+"):
            check(not enabled(app, name), f"{name} is off while recording")
        for name in ("Halt Video", "Hide Window", "Quit", "Hide main window"):
            check(enabled(app, name), f"{name} stays on while recording")
        time.sleep(1.5)
        ui.press(ui.find(app, "Stop AVI Record"))
        check(until(lambda: enabled(app, "Take A Picture") and not enabled(app, "Stop AVI Record")),
              "the buttons come back after the clip")
        avi = os.path.join(work, "test.avi")
        probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_format",
                                "-show_streams", avi], capture_output=True, text=True)
        check(probe.returncode == 0, f"ffprobe reads the clip: {probe.stderr.strip()}")
        if probe.returncode == 0:
            info = json.loads(probe.stdout)
            video = [s for s in info["streams"] if s["codec_type"] == "video"]
            check(info["format"]["format_name"] == "avi" and video and
                  (video[0]["width"], video[0]["height"]) == (640, 480),
                  f"the clip is a 640x480 AVI: {info['format']['format_name']}")

        # The About box, the sheet and the viewer (where this build has them); x_title is
        # the window's title for the keyboard, when it has no closing button.
        for name, window, x_title in (("About", "About Vigilaro 7.2", TITLE),
                                      ("Settings", "Settings", "Settings"),
                                      ("View Picture", None, None)):
            button = ui.find(app, name)
            if not ui.is_enabled(button):
                print(f"note: {name} opens nothing in this build")
                continue
            before = set(top_windows(app))
            ui.press(button)
            opened = ui.wait_for(lambda: set(top_windows(app)) - before, 10)
            check(bool(opened) and (window is None or window in opened),
                  f"{name} opens its window ({opened})")
            if name == "Settings" and "Settings" in (opened or ()):
                sheet = ui.window(app, "Settings", 2)
                check(sheet is not None and all(
                    ui.find(sheet, page) is not None for page in
                    ("Startup", "Driver", "Picture Settings", "AVI Recording", "IP-Cam", "Events",
                     "Help")),
                      "the Settings sheet has its seven pages, IP-Cam and Events among them")
            for title in opened or ():
                w = ui.window(app, title, 2)
                for close in ("Cancel", "Close", "OK"):
                    c = ui.find(w, close) if w is not None else None
                    if c is not None:
                        ui.press(c)
                        break
            if not until(lambda: set(top_windows(app)) <= before, 3):
                # A window without a closing button: Esc, as a keyboard user would.
                for title in [x_title] if x_title else opened or ():
                    for wid in subprocess.run(["xdotool", "search", "--name", f"^{title}$"],
                                              capture_output=True, text=True).stdout.split():
                        subprocess.run(["xdotool", "windowfocus", wid, "key", "Escape"])
            check(until(lambda: set(top_windows(app)) <= before, 10), f"{name}'s window closes")

        ui.press(ui.find(app, "Quit"))
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        check(program.returncode == 0, f"Quit ends the program (exit {program.returncode})")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    return program


def main():
    bus = ui.start_accessibility_bus()
    try:
        with tempfile.TemporaryDirectory() as work:
            run(work)
            shown = subprocess.run([VIGILARO, "settings", os.path.join(work, "vglr.dat")],
                                   capture_output=True, text=True,
                                   env=ui.environment_for_program(os.path.join(work, ".runtime")))
            check(shown.returncode == 0, f"vglr.dat reads back: {shown.stderr}")
            fields = {}
            for line in shown.stdout.splitlines():
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[0].isdigit():
                    fields[parts[1]] = parts[2]
            for name, want in (("view_fps", "21"), ("pic_numbered", "1"),
                               ("view_video_running", "1"), ("view_preview_shown", "1")):
                check(fields.get(name) == want, f"vglr.dat {name} = {fields.get(name)!r}")
            check(not os.path.exists(os.path.join(work, "vglr.dat.tmp")),
                  "no temporary settings file left")
    finally:
        bus.terminate()
    finish()


if __name__ == "__main__":
    main()
