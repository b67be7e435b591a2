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
. "$root/scripts/demo-agent.sh"
trap 'stop_agent; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Port 161 where we may bind it, a high port otherwise.
if [ "$(id -u)" -eq 0 ] && udp_port_unused 161; then
  port=161
elif udp_port_unused 1161; then
  port=1161
else
  port=$(free_udp_port)
fi
# Traps come to 162 only for root; others listen on a high port.
if [ "$(id -u)" -ne 0 ] || ! udp_port_unused 162; then
  export KXWSNMP_TRAP_PORT
  KXWSNMP_TRAP_PORT=$(free_udp_port)
fi

# A community made for this run; brantle gets it from the environment.
community="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
start_agent "$port" "$community" "demo@kestrix.example" "Demo run of brantle"
echo "Agent corvagentd serves SNMP on 127.0.0.1:$port (stopped when the window closes)."

export BRANTLE_COMMUNITY="$community"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening brantle; Contact and then Query walk the agent."
  "$build/bin/brantle" --agent "127.0.0.1:$port"
else
  shot="$build/brantle-demo.png"
  echo "No display found: running brantle under Xvfb; it contacts the agent, walks the node system and saves a screenshot."
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  xvfb-run -a "$build/bin/brantle" --agent "127.0.0.1:$port" --contact --query system --screenshot "$shot" >/dev/null
  echo "Screenshot: $shot"
fi
