#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: unit and widget tests,
# tests against real servers and independent file readers, a short run of each fuzzer, the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that
# run threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
root="$PWD"
sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DVIGILARO_BENCH=OFF)

# Fuzzers need clang's sanitizers; they build apart from the program.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIGILARO_FUZZ=ON -DVIGILARO_GUI=OFF >/dev/null
cmake --build build-fuzz
scripts/build.sh -DVIGILARO_FUZZ_DIR="$PWD/build-fuzz/tests/fuzz"

echo "== tests that run threads, under ThreadSanitizer"
cmake -S . -B build-tsan "${sanitized[@]}" -DVIGILARO_SANITIZE=thread >/dev/null
cmake --build build-tsan --target threaded_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/sanitizers/tsan.supp" ctest -L threaded --output-on-failure \
    --timeout 600 -j2)

echo "== every test, under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan "${sanitized[@]}" -DVIGILARO_SANITIZE=address,undefined >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 600 -j2)

echo "== every test and the fuzzers"
cd build
ctest --output-on-failure --timeout 600 -j2
