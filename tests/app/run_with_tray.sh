#!/bin/sh
# Runs a test program on a virtual X display that has a notification area.
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
    tray=$!
    "$@"
    rc=$?
    kill $tray 2>/dev/null
    exit $rc
' run_with_tray "$@"
