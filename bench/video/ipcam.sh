#!/usr/bin/env bash
# Network-camera benchmarks against the local camera server (tests/video/camera_server.py):
# pictures per second of one camera's worker beside curl fetching the same address in one
# process (goal: at least 0.8 of curl), the resident size over 10,000 downloads, and the CPU of
# the program previewing a 640x480 network camera at one picture per second beside the test
# camera's preview. Give the number of pictures as the first argument (500 by default).
# Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
n="${1:-500}"
cmake --build build --target bench_ipcam vigilaro >/dev/null
work="$(mktemp -d)"
server_pid=""
xvfb=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tests/video/camera_server.py >"$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
port="$(awk '/PORT/ { print $2 }' "$work/port")"
url="http://127.0.0.1:$port/snap.jpg?w=640&h=480"
curl -s -o /dev/null "$url"  # the server draws the picture once

# Pictures per second: ours, then curl over one connection in one process.
build/bench/video/bench_ipcam rate "$url" "$n" | tee "$work/ours"
ours="$(awk '/RESULT/ { print $3 }' "$work/ours")"
for _ in $(seq "$n"); do printf 'url = "%s"\noutput = /dev/null\n' "$url"; done >"$work/curl.cfg"
start="$(date +%s.%N)"
curl -s --config "$work/curl.cfg"
end="$(date +%s.%N)"
awk -v n="$n" -v a="$start" -v b="$end" -v o="$ours" 'BEGIN {
    peer = n / (b - a)
    printf "Pictures per second from one local 640x480 camera: ours %.1f, curl %.1f, ratio %.2f (goal >= 0.8)\n",
        o, peer, o / peer }'

# Memory over many downloads (memory and disk mode in turn).
build/bench/video/bench_ipcam memory "$url" 10000

# CPU of the previews, on a virtual display.
if ! command -v Xvfb >/dev/null; then
    echo "bench/video: Xvfb is needed for the preview CPU (scripts/install-deps.sh)"
    exit 0
fi
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY="$display"
seconds=20
vigilaro="$PWD/build/src/vigilaro"
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
measure() {  # folder, arguments...: CPU seconds of the program over the measured span
    local dir="$1"
    shift
    # A runtime folder of its own: another Vigilaro of this user must not stop this one.
    mkdir -p -m 0700 "$dir/rt"
    (cd "$dir" && XDG_RUNTIME_DIR="$dir/rt" exec "$vigilaro" "$@") >/dev/null 2>&1 &
    local pid=$!
    sleep 4
    local a b
    a="$(cpu_of $pid)"
    sleep "$seconds"
    b="$(cpu_of $pid)"
    kill -TERM $pid
    wait $pid 2>/dev/null || true
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b - a }'
}
mkdir -p "$work/ip/x" "$work/test/x"
printf '1\n%s\n1\n0\n640\n480\n1\n100\n100\n1\n' "$url" >"$work/ip/x/ipcam.dat"
ip_cpu="$(measure "$work/ip/x")"
test_cpu="$(measure "$work/test/x" --test-camera)"
awk -v i="$ip_cpu" -v t="$test_cpu" -v s="$seconds" 'BEGIN {
    printf "Preview CPU over %d s: network camera 640x480 at 1 picture/s %.2f s (%.1f%%), test camera 640x480 at 20 fps %.2f s (%.1f%%)\n",
        s, i, 100 * i / s, t, 100 * t / s }'
