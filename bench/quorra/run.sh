#!/usr/bin/env bash
# Setting one INTEGER object: quorra -s<oid> -mi<n> against snmpset of the
# same object on the same running corvagentd, in one run.
# Usage: bench/quorra/run.sh [build-dir] [rounds]   (PAIRS=9 by default)
# Prints the medians and the ratio quorra / snmpset (target: at most 1.0).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
rounds=${2:-20}
bin=$build/bin
oid=1.3.6.1.4.1.64999.99.1.4.0

work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A free UDP port on loopback.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sock=$work/control.sock
"$bin/corvagentd" --foreground --listen "127.0.0.1:$port" --control "$sock" \
  --state "$work/state.journal" --module KESTRIX-KXBEEP-MIB \
  --read-community public --write-community private 2>"$work/agent.log" &
agent_pid=$!
for _ in $(seq 100); do
  [ -S "$sock" ] && snmpget -v2c -c public -t 0.2 -r 0 -m '' "127.0.0.1:$port" "$oid" >/dev/null 2>&1 && break
  sleep 0.05
done
export CORVAGENT_SOCKET=$sock

# Both tools must set the object successfully before they are timed.
"$bin/quorra" "-s$oid" -mi1 | grep -q ' \.\.\. OK' || { echo "quorra cannot set $oid" >&2; exit 1; }
snmpset -v2c -c private -m '' "127.0.0.1:$port" "$oid" i 1 >/dev/null || { echo "snmpset cannot set $oid" >&2; exit 1; }

# Each side of a pair is a batch of ROUNDS sets; the shared helper alternates
# the pairs and reports medians of CPU and wall time with their spread.
pairs=${PAIRS:-9}
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a quorra --name-b snmpset \
  --a "for i in \$(seq $rounds); do '$bin/quorra' '-s$oid' -mi\$((i % 3 + 1)) >/dev/null; done" \
  --b "for i in \$(seq $rounds); do snmpset -v2c -c private -m '' 127.0.0.1:$port $oid i \$((i % 3 + 1)) >/dev/null; done"
