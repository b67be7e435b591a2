#!/usr/bin/env bash
# Saves a picture of the brantle window into docs/screenshot.png: the window
# runs under Xvfb with settings of its own, contacts the bundled agent on a
# loopback port and walks the node system first.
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
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
export KXWSNMP_TRAP_PORT
KXWSNMP_TRAP_PORT=$(free_port)
(umask 077; cat >"$work/corvagentd.conf") <<CONF
listen 127.0.0.1:$port
control $work/control.sock
state $work/state.journal
module KESTRIX-KXBEEP-MIB
read-community public
sys-contact ops@kestrix.example
sys-location Lab
CONF
"$build/bin/corvagentd" --config "$work/corvagentd.conf" --foreground >"$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 100); do
  grep -q "serving SNMP" "$work/agent.log" 2>/dev/null && break
  sleep 0.1
done

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
BRANTLE_COMMUNITY=public xvfb-run -a -s "-screen 0 800x600x24" \
  "$build/bin/brantle" --agent "127.0.0.1:$port" --contact --query system --screenshot "$out" >/dev/null
echo "$out"
