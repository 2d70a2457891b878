#!/usr/bin/env bash
# Builds and runs every benchmark; each prints our time beside the peer tool's and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
for b in bench/*/run.sh; do
    [ -x "$b" ] || continue
    echo "== $b"
    "$b"
done
