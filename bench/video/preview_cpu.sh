#!/usr/bin/env bash
# CPU of a running 640x480 preview at 20 frames per second: Vigilaro with the test camera beside
# ffplay showing the same frames (recorded from the test camera, played as raw frames at 20 fps),
# both on the same virtual display for the same time. Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-15}"
vigilaro="$PWD/build/src/vigilaro"
command -v Xvfb >/dev/null && command -v ffplay >/dev/null ||
    { echo "bench/video: Xvfb and ffplay are needed (scripts/install-deps.sh)"; exit 1; }
work="$(mktemp -d)"
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY="$display"

# CPU seconds (user + system) a process used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# The same frames for ffplay: a clip of the test camera, as raw 24-bit frames.
(cd "$work" && "$vigilaro" --test-camera record frames.avi --seconds 5 >/dev/null)
ffmpeg -v error -i "$work/frames.avi" -f rawvideo -pix_fmt bgr24 "$work/frames.raw"

# Vigilaro: let startup settle, then count the CPU of the measured span.
mkdir "$work/run"
(cd "$work/run" && exec "$vigilaro" --test-camera) >/dev/null 2>&1 &
ours=$!
sleep 3
a="$(cpu_of $ours)"
sleep "$seconds"
b="$(cpu_of $ours)"
kill -TERM $ours; wait $ours 2>/dev/null || true
ours_cpu="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b - a }')"

ffplay -v error -f rawvideo -pixel_format bgr24 -video_size 640x480 -framerate 20 -an \
    -loop 0 -i "$work/frames.raw" >/dev/null 2>&1 &
peer=$!
sleep 3
a="$(cpu_of $peer)"
sleep "$seconds"
b="$(cpu_of $peer)"
kill $peer; wait $peer 2>/dev/null || true
peer_cpu="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b - a }')"

awk -v o="$ours_cpu" -v p="$peer_cpu" -v s="$seconds" 'BEGIN {
    printf "Preview 640x480 at 20 fps for %d s: ours %.2f s CPU (%.1f%%, the test camera drawing its scene included), ffplay %.2f s (%.1f%%), ratio %.2f (goal <= 1)\n",
        s, o, 100 * o / s, p, 100 * p / s, (p > 0 ? o / p : 0) }'
