"""The environment of a program a test starts: a runtime folder of its own (mode 0700), so the
one-instance lock of another Vigilaro of this user (the user's own copy, another test) never
ends the test's copy at once."""
import atexit
import os
import shutil
import tempfile


def private_runtime(env=None):
    """env (the test's own environment when None) with XDG_RUNTIME_DIR set to a new private
    folder, removed when the test ends."""
    runtime = tempfile.mkdtemp(prefix="vigilaro-runtime-")  # mkdtemp makes it 0700
    atexit.register(shutil.rmtree, runtime, True)
    return dict(os.environ if env is None else env, XDG_RUNTIME_DIR=runtime)
