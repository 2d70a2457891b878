"""Drives a running Vigilaro through the accessibility bus (AT-SPI), as a screen reader would:
controls are found by their role and accessible name and pressed through their action.

Needs a session bus with the AT-SPI bus on it (see start_accessibility_bus) and the program
started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import os
import subprocess
import time

import pyatspi

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def start_accessibility_bus():
    """Starts the AT-SPI bus on the current session bus; returns its process."""
    proc = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return proc


def wait_for(predicate, timeout=15.0, step=0.1):
    """Polls predicate until it returns something true; returns that, or None at the time-out."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def find_application(name="vigilaro", timeout=20.0):
    def look():
        desktop = pyatspi.Registry.getDesktop(0)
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


def text_of(node):
    """The text a label shows (its accessible name is what it is called, not what it says)."""
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return node.name


def environment_for_program():
    env = dict(os.environ)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env.pop("QT_QPA_PLATFORM", None)  # the X display, not the offscreen platform
    return env
