#!/usr/bin/env bash
# Saves a picture of brantle's Traps page into docs/traplog.png (or the file
# given): the page's window test receives real traps and an inform from
# snmptrap offscreen and saves the window showing them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/traplog.png}"
test_prog="$build/bin/test_brantle_traplog"

if [ ! -x "$test_prog" ]; then
  echo "screenshot-traps: $test_prog is missing; build first (cmake --build $build --target test_brantle_traplog)" >&2
  exit 1
fi
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
KX_TRAPLOG_SCREENSHOT="$out" "$test_prog" trapsArriveWithoutContact >/dev/null
chmod 0644 "$out"
echo "$out"
