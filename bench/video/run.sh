#!/usr/bin/env bash
# Camera benchmarks: GrabToFileNamed beside a plain write of the same bytes, and the resident
# size of the test camera previewing with recording switched on and off (60 s by default; give
# the seconds as the first argument, 600 for the ten-minute run). Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_camera >/dev/null
work="$(mktemp -d /dev/shm/vigilaro-bench-XXXXXX 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/video/bench_camera grab "$work"
build/bench/video/bench_camera memory "${1:-60}"
bench/video/preview_cpu.sh
bench/video/ipcam.sh
bench/video/stream.sh
