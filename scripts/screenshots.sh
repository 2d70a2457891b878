#!/usr/bin/env bash
# Takes the screenshots the README shows (docs/screenshots/*.png): the program runs with its
# test camera in a temporary folder under a virtual display, once at normal size and once at
# 200 % scaling; then the web view's pages in headless Chromium (the browser test keeps them).
# Run it after a build:  scripts/screenshots.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
binary="$build/src/vigilaro"
out="$root/docs/screenshots"
[ -x "$binary" ] || { echo "screenshots: build first ($binary is missing)" >&2; exit 1; }
for tool in Xvfb dbus-run-session xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

shoot() {
    local screen="$1"; shift
    "$root/tests/support/with_xvfb.sh" "$screen" \
        dbus-run-session -- /usr/bin/python3 "$root/scripts/screenshots.py" "$binary" "$out" "$@"
}
shoot 1440x900
QT_SCALE_FACTOR=2 shoot 1600x1200 -200
VIGILARO_WEB_SCREENSHOTS="$out" VIGILARO_BINARY="$binary" \
    VIGILARO_WRITE_SETTINGS="$build/tests/net/write_settings" QT_QPA_PLATFORM=offscreen \
    /usr/bin/python3 "$root/tests/net/web_browser_test.py"
