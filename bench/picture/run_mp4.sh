#!/usr/bin/env bash
# Disk of one hour of 1080p from the test camera as H.264 MP4 against Motion-JPEG AVI (sizes and
# ffmpeg's PSNR), and our H.264 coding time beside ffmpeg's libx264. Expects build/ and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_mp4 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/picture/bench_mp4 "$work"
