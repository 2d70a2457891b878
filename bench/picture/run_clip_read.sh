#!/usr/bin/env bash
# Times the player's clip reading (our AVI reader decoding every Motion-JPEG frame) beside
# ffmpeg decoding the same clip, at 640x480 and 1920x1080, and prints the ratios. Expects
# build/ (scripts/build.sh) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_clip_read >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/picture/bench_clip_read "$work"
