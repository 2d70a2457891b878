#!/usr/bin/env bash
# Times our picture coding beside the peers on the same camera-like pictures
# (640x480 and 1920x1080) and prints the ratios. Expects build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_picture jpeg_peer >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/picture/bench_picture "$work"
echo
# Clips: writing beside ffmpeg's encoder, and the player's reading beside ffmpeg's decoder.
bench/picture/run_clip.sh
echo
bench/picture/run_clip_read.sh
echo
bench/picture/run_mp4.sh
