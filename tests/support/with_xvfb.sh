#!/bin/sh
# with_xvfb.sh WIDTHxHEIGHT COMMAND [ARGS...]: runs COMMAND on a virtual display of its own.
# The display number is drawn at random from a range the usual tools (xvfb-run -a, -displayfd)
# never reach, and is used only once a client has connected to it: runs started at the same
# time, here or in another container sharing the abstract X sockets, never meet on one display.
set -eu
size="$1"
shift
dir="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    n=$(( $(od -An -N2 -tu2 /dev/urandom) % 20000 + 1000 ))
    [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: the server would otherwise reset whenever its last client leaves (the check
    # below, a helper that looked at the display), refusing whoever connects meanwhile.
    Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset 2>"$dir/log" &
    server=$!
    tries=0
    while kill -0 "$server" 2>/dev/null && [ $tries -lt 50 ]; do
        if DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
            DISPLAY=":$n"
            export DISPLAY
            set +e
            "$@"
            exit $?
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
done
echo "with_xvfb: no virtual display could be started" >&2
cat "$dir/log" >&2
exit 1
