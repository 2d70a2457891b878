#!/usr/bin/env bash
# Times our picture coding in process beside the peer tools on the same camera-like pictures
# (640x480 and 1920x1080) and prints the ratios. Expects build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_picture >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/picture/bench_picture "$work"
