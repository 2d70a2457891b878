"""Drives a running Vigilaro through the accessibility bus (AT-SPI), as a screen reader would:
controls are found by their role and accessible name and pressed through their action.

Needs a session bus with the AT-SPI bus on it (see start_accessibility_bus) and the program
started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def start_accessibility_bus():
    """Starts the AT-SPI bus on the current session bus; returns its process."""
    proc = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A program started before the bus answers never joins it: wait for its address.
    def answers():
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           capture_output=True, text=True)
        return r.returncode == 0 and "unix:" in r.stdout
    if not wait_for(answers, 10, 0.1):
        raise RuntimeError("the accessibility bus did not start")
    return proc


def _pump():
    """Lets the AT-SPI library take in the bus's news (windows and programs that came or went),
    which it otherwise only does in a main loop."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(predicate, timeout=15.0, step=0.1):
    """Polls predicate until it returns something true; returns that, or None at the time-out."""
    end = time.monotonic() + timeout
    while True:
        _pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def find_application(name="vigilaro", timeout=20.0):
    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.clearCache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None
    return wait_for(look, timeout)


def _walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    try:
        count = node.childCount
    except Exception:  # a window that went away while we looked
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1)


def find(root, name, roles=None):
    """The first showing node under root with this accessible name (and one of these roles)."""
    for node in _walk(root):
        try:
            if node.name != name:
                continue
            if roles and node.getRoleName() not in roles:
                continue
            if not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return node
        except Exception:
            continue
    return None


def window(app, title, timeout=10.0):
    """A top-level window of the application by its title."""
    def look():
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
                return w
        return None
    return wait_for(look, timeout)


def is_enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def press(node):
    """Runs the control's first action (press or toggle), as a screen reader's activation."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "Toggle", "toggle", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def value_of(node):
    """What a value label shows: the program names it after its caption and gives the value
    as its description, which a screen reader reads after the name."""
    return node.description


def environment_for_program(runtime_dir):
    """The program's environment: accessibility on, the X display rather than the offscreen
    platform, and a runtime folder of its own, so the one-instance lock of another Vigilaro of
    this user (another test, the user's own) does not end it at once."""
    env = dict(os.environ)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
    os.chmod(runtime_dir, 0o700)
    env["XDG_RUNTIME_DIR"] = runtime_dir
    return env
