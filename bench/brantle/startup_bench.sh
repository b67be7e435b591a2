#!/usr/bin/env bash
# Start-up: `brantle --screenshot` (offscreen: the window comes up, loads its
# MIB modules, builds the tree, saves its picture and ends) against a minimal
# Qt window that saves its picture and ends (min_window), in alternating pairs
# (bench/lib/pairs.py): medians of CPU and wall time with their spread, the
# ratio per pair (the aim: at most 2) and the load.
#   bench/brantle/startup_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build=${1:-build}
pairs=${2:-9}
bin="$build/bin"
for p in "$bin/brantle" "$bin/min_window"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target brantle min_window)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" KXWSNMP_TRAP_PORT=0
mkdir -p "$XDG_CONFIG_HOME"
# The offscreen platform's note about the fixed window size is not ours to show.
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a brantle --name-b min_window \
  --a "'$bin/brantle' --screenshot '$work/brantle.png' 2>/dev/null" \
  --b "'$bin/min_window' '$work/min.png' 2>/dev/null"
