#!/usr/bin/env bash
# Times the frame comparison at 320x240, 640x480 and 1920x1080 beside a plain -O3 loop and
# beside OpenCV, and prints the ratios. Expects build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_compare >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/motion/bench_compare "$work"
echo
/usr/bin/python3 bench/motion/opencv_peer.py "$work"
echo
cmake --build build --target bench_detection >/dev/null
build/bench/motion/bench_detection step "$work"
build/bench/motion/bench_detection cpu 10
echo
cmake --build build --target bench_watch >/dev/null
build/bench/motion/bench_watch 10
echo
# The person check on a frame of OpenCV's sample clip of people walking (opencv-doc), at
# 640x480; without the clip on a synthetic scene.
cmake --build build --target bench_person >/dev/null
clip=/usr/share/doc/opencv-doc/examples/data/vtest.avi
if [ -f "$clip" ] && ffmpeg -v error -ss 3 -i "$clip" -frames:v 1 -vf scale=640:480 -pix_fmt bgr24 \
        -y "$work/people.bmp"; then
    build/bench/motion/bench_person "$work/people.bmp"
    /usr/bin/python3 bench/motion/hog_peer.py "$work/people.bmp" ||
        echo "(no peer figure: python3-opencv is missing)"
else
    build/bench/motion/bench_person
fi
