#!/usr/bin/env bash
# The web view's live stream to 1, 10 and 50 viewers: the program's CPU and the frames each
# viewer got (10 s each by default; give the seconds as the first argument). Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target vigilaro >/dev/null
/usr/bin/python3 bench/web/stream_viewers.py "$PWD/build/src/vigilaro" "${1:-10}"
