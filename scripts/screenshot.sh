#!/usr/bin/env bash
# Saves a picture of the brantle window into docs/screenshot.png (or the file
# given): the window runs under Xvfb with settings of its own, contacts the
# bundled agent on a loopback port and walks the node system first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/docs/screenshot.png}"

for prog in brantle corvagentd; do
  if [ ! -x "$build/bin/$prog" ]; then
    echo "screenshot: $build/bin/$prog is missing; build first (cmake --build $build)" >&2
    exit 1
  fi
done

work=$(mktemp -d -t brantle-shot.XXXXXX)
. "$root/scripts/demo-agent.sh"
trap 'stop_agent; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

port=$(free_udp_port)
export KXWSNMP_TRAP_PORT
KXWSNMP_TRAP_PORT=$(free_udp_port)
start_agent "$port" public "ops@kestrix.example" "Lab"

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
BRANTLE_COMMUNITY=public xvfb-run -a -s "-screen 0 800x600x24" \
  "$build/bin/brantle" --agent "127.0.0.1:$port" --contact --query system --screenshot "$out" >/dev/null
chmod 0644 "$out"
echo "$out"
