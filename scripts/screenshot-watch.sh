#!/usr/bin/env bash
# Saves a picture of brantle's watch window into docs/watch-plot.png (or the
# file given): the window test drives the real window offscreen against
# corvagentd on a loopback port, with counter values that it sets itself.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/watch-plot.png}"

if [ ! -x "$build/bin/test_brantle_watch" ] || [ ! -x "$build/bin/corvagentd" ]; then
  echo "screenshot-watch: build first (cmake --build $build --target test_brantle_watch corvagentd)" >&2
  exit 1
fi
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

KX_WATCH_PICTURE="$out" QT_QPA_PLATFORM=offscreen "$build/bin/test_brantle_watch" picture >/dev/null
chmod 0644 "$out"
echo "$out"
