#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit and widget tests,
# tests against real servers and independent file readers, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Fuzzers need clang's sanitizers; they build apart from the program.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIGILARO_FUZZ=ON -DVIGILARO_GUI=OFF >/dev/null
cmake --build build-fuzz
scripts/build.sh -DVIGILARO_FUZZ_DIR="$PWD/build-fuzz/tests/fuzz"
cd build
ctest --output-on-failure --timeout 600 -j2
