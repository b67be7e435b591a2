#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled agent on loopback with
# its sample module, and opens brantle with that agent as its current agent.
# Without a display the window runs under Xvfb, contacts the agent, walks the
# node "system" and saves a screenshot, whose path is printed.
# The agent is stopped when the window closes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target brantle corvagentd mibs -j"$(nproc)"

work=$(mktemp -d -t brantle-demo.XXXXXX)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A UDP port on loopback nothing listens on.
udp_free() {
  ! ss -Hlun "sport = :$1" 2>/dev/null | grep -q .
}
free_high_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Port 161 where we may bind it, a high port otherwise.
if [ "$(id -u)" -eq 0 ] && udp_free 161; then
  port=161
elif udp_free 1161; then
  port=1161
else
  port=$(free_high_port)
fi
# Traps come to 162 only for root; others listen on a high port.
if [ "$(id -u)" -ne 0 ] || ! udp_free 162; then
  export KXWSNMP_TRAP_PORT
  KXWSNMP_TRAP_PORT=$(free_high_port)
fi

# A community made for this run; it travels in files and the environment,
# never on a command line where the process list would show it.
community="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
(umask 077; cat >"$work/corvagentd.conf") <<CONF
listen 127.0.0.1:$port
control $work/control.sock
state $work/state.journal
module KESTRIX-KXBEEP-MIB
read-community $community
sys-contact demo@kestrix.example
sys-location Demo run of brantle
CONF

"$build/bin/corvagentd" --config "$work/corvagentd.conf" --foreground >"$work/agent.log" 2>&1 &
agent_pid=$!
for _ in $(seq 1 100); do
  grep -q "serving SNMP" "$work/agent.log" 2>/dev/null && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$agent_pid" 2>/dev/null || ! grep -q "serving SNMP" "$work/agent.log"; then
  echo "demo: the agent did not start:" >&2
  cat "$work/agent.log" >&2
  exit 1
fi
echo "Agent corvagentd serves SNMP on 127.0.0.1:$port (stopped when the window closes)."

export BRANTLE_COMMUNITY="$community"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening brantle; Contact and then Query walk the agent."
  "$build/bin/brantle" --agent "127.0.0.1:$port"
else
  shot="$build/brantle-demo.png"
  echo "No display found: running brantle under Xvfb; it contacts the agent, walks the node system and saves a screenshot."
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  xvfb-run -a "$build/bin/brantle" --agent "127.0.0.1:$port" --contact --query system --screenshot "$shot" >/dev/null
  echo "Screenshot: $shot"
fi
