#!/usr/bin/env bash
# Times Motion-JPEG clip writing (our AVI writer) beside ffmpeg on the same frames at 640x480
# and 1920x1080 and prints the ratios. Expects build/ (scripts/build.sh) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_clip >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/picture/bench_clip "$work"
