#!/usr/bin/python3
"""A stand-in for pppd in the dial-up tests: takes the arguments the program gives pppd,
reads the options file it names (the pipe on /dev/fd/3), notes both in $FAKE_PPPD_LOG and then
behaves as $FAKE_PPPD_MODE says:
    up    like "pppd updetach": the link's daemon goes on in a process of its own, which writes
          $FAKE_PPPD_RUNDIR/ppp-<linkname>.pid and runs until SIGTERM (at most a minute); the
          command itself exits 0 once that file is there
    fail  exits 8, as pppd does when the connect script fails
    hang  never comes up (sleeps)"""

import os
import sys
import time

args = sys.argv[1:]
mode = os.environ.get("FAKE_PPPD_MODE", "up")
rundir = os.environ.get("FAKE_PPPD_RUNDIR", "/tmp")
link = args[args.index("linkname") + 1] if "linkname" in args else "ppp"
options = ""
if "file" in args:
    with open(args[args.index("file") + 1]) as f:
        options = f.read()
with open(os.environ.get("FAKE_PPPD_LOG", os.devnull), "a") as f:
    f.write("argv " + " ".join(args) + "\n")
    f.write("options " + options.replace("\n", " | ") + "\n")

if mode == "fail":
    sys.exit(8)
if mode == "hang":
    time.sleep(3600)
    sys.exit(0)

pidfile = os.path.join(rundir, f"ppp-{link}.pid")
if os.fork() == 0:
    os.setsid()
    with open(pidfile + ".tmp", "w") as f:
        f.write(f"{os.getpid()}\nppp0\n")
    os.rename(pidfile + ".tmp", pidfile)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        time.sleep(0.1)
    os._exit(0)
while not os.path.exists(pidfile):
    time.sleep(0.01)
sys.exit(0)
