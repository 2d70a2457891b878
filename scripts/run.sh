#!/usr/bin/env bash
# Installs what is missing, builds and starts Vigilaro. Its files (vglr.dat, pictures, clips)
# go into the working folder: $VIGILARO_WORKDIR, or ~/vigilaro when that is not set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
workdir="${VIGILARO_WORKDIR:-$HOME/vigilaro}"
mkdir -p "$workdir"
echo "Working folder: $workdir"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/build/src/vigilaro" --workdir "$workdir" "$@"
fi
echo "No display found: starting without windows (--headless). Stop it with Ctrl-C."
exec "$root/build/src/vigilaro" --workdir "$workdir" --headless "$@"
