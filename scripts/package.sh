#!/usr/bin/env bash
# Builds the Debian package vigilaro_<version>-<release>_<arch>.deb from a Release build in
# build-package/, and prints its path. Needs the packages of scripts/debian-packages.txt
# (scripts/install-deps.sh); lintian checks the result when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVIGILARO_TESTS=OFF -DVIGILARO_BENCH=OFF "$@" >/dev/null
cmake --build build-package
cpack -G DEB --config build-package/CPackConfig.cmake -B build-package/package >/dev/null
deb="$(ls -t build-package/package/vigilaro_*.deb | head -n 1)"
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
fi
echo "$deb"
