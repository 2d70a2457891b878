#!/usr/bin/env bash
# Stream-camera benchmarks: the CPU (user+sys) of reading, decoding and scaling a 1080p H.264
# RTSP stream at 25 fps into the program's pictures, beside `ffmpeg -i URL -f null -` on the same
# stream in the same run (goal: at most 1.1x ffmpeg's), and the time of a detection step on a
# 4K picture reduced to 640 wide (goal: under 10 ms). Give the seconds per run as the first
# argument (20 by default). Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-20}"
cmake --build build --target bench_stream >/dev/null
work="$(mktemp -d /dev/shm/vigilaro-bench-XXXXXX 2>/dev/null || mktemp -d)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/rtsp_server.py --size 1920x1080 --fps 25 >"$work/port" &
server_pid=$!
for _ in $(seq 200); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
port="$(awk '/PORT/ { print $2 }' "$work/port")"
url="rtsp://127.0.0.1:$port/cam"

build/bench/video/bench_stream decode "$url" "$seconds" | tee "$work/ours"
ours="$(awk '/RESULT/ { print $3 }' "$work/ours")"
/usr/bin/time -f "%U %S" -o "$work/peer" \
    ffmpeg -nostdin -v error -rtsp_transport tcp -i "$url" -t "$seconds" -f null - || true
awk -v o="$ours" '{ peer = $1 + $2
    printf "ffmpeg: CPU %.2f s\n", peer
    printf "CPU to decode a 1080p H.264 stream at 25 fps for the same time: ours %.2f s, ffmpeg %.2f s, ratio %.2f (goal <= 1.1)\n",
        o, peer, o / peer }' "$work/peer"

build/bench/video/bench_stream detect "$work" 50
