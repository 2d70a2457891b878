#!/usr/bin/env python3
"""Takes the README's screenshots of a running Vigilaro (run by scripts/screenshots.sh inside a
virtual display with a session bus): the main window, the main window beside the test camera's
preview, and the Settings sheet when its button opens one.

    screenshots.py VIGILARO_BINARY OUTPUT_FOLDER [SUFFIX]
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import atspi_driver as ui  # noqa: E402

TITLE = "Vigilaro 7.2"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def window_id(title):
    ids = ui.wait_for(lambda: xdotool("search", "--onlyvisible", "--name", f"^{title}$"), 15)
    return ids[-1] if ids else None


def capture(window, path):
    subprocess.run(["import", "-window", window, str(path)], check=True)
    print(f"wrote {path}")


def main():
    binary, out = sys.argv[1], Path(sys.argv[2])
    suffix = sys.argv[3] if len(sys.argv) > 3 else ""
    out.mkdir(parents=True, exist_ok=True)
    bus = ui.start_accessibility_bus()
    with tempfile.TemporaryDirectory(prefix="vigilaro-") as work:
        program = subprocess.Popen([binary, "--workdir", work, "--test-camera"],
                                   env=ui.environment_for_program(os.path.join(work, ".runtime")))
        try:
            app = ui.find_application()
            if app is None or ui.window(app, TITLE) is None:
                sys.exit("screenshots: the main window did not appear")
            # The window is made anew when it leaves its startup topmost state: give startup
            # its first ticks before asking for its id.
            ui.wait_for(lambda: False, 1.0)
            main_window = window_id(TITLE)
            # Side by side: the preview at the left, the panel beside it.
            for preview in xdotool("search", "--onlyvisible", "--name", "Test Camera"):
                xdotool("windowmove", preview, "10", "10")
            xdotool("windowmove", main_window, "10" if suffix else "670", "10")
            ui.wait_for(lambda: False, 2.5)  # a few frames in the preview
            if suffix:
                # The panel alone: at this size the preview would cover it.
                ui.press(ui.find(app, "Hide Window"))
                ui.wait_for(lambda: False, 0.5)
            else:
                # Something to see in the file names and the counters.
                ui.press(ui.find(app, "Take A Picture"))
                ui.wait_for(lambda: False, 0.5)
            capture(main_window, out / f"main-window{suffix}.png")
            if not suffix:
                capture("root", out / "desktop.png")
                settings = ui.find(app, "Settings")
                if settings is not None and ui.is_enabled(settings):
                    ui.press(settings)
                    sheet = ui.window(app, "Settings")
                    if sheet is not None:
                        ui.wait_for(lambda: False, 1.0)
                        capture(window_id("Settings"), out / "settings-sheet.png")
                        cancel = ui.find(sheet, "Cancel")
                        if cancel is not None:
                            ui.press(cancel)
                else:
                    print("screenshots: the Settings button opens nothing yet; no sheet taken")
            ui.press(ui.find(app, "Quit"))
            program.wait(timeout=15)
        finally:
            if program.poll() is None:
                program.kill()
            bus.terminate()


if __name__ == "__main__":
    main()
