#!/usr/bin/env bash
# Panel drawing: our owner-drawn controls beside Qt's Fusion style drawing the same controls, and
# one whole repaint of the main window, at 100 % and 200 %. Expects build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build --target bench_panel >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
QT_QPA_PLATFORM=offscreen "$OLDPWD/build/bench/ui/bench_panel"
