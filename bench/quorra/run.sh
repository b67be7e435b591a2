#!/usr/bin/env bash
# Setting one INTEGER object: quorra -s<oid> -mi<n> against snmpset of the
# same object on the same running corvagentd, in one run.
# Usage: bench/quorra/run.sh [build-dir] [rounds]
# Prints both totals and the ratio quorra / snmpset (target: at most 1.0).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
rounds=${2:-200}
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

# The tools take turns in every round, so that a busy machine slows both alike.
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
t_quorra=0 t_snmpset=0 t_snmpset_mibs=0
for i in $(seq "$rounds"); do
  v=$((i % 3 + 1))
  a=$(now_us); "$bin/quorra" "-s$oid" "-mi$v" >/dev/null; b=$(now_us)
  t_quorra=$((t_quorra + b - a))
  a=$(now_us); snmpset -v2c -c private -m '' "127.0.0.1:$port" "$oid" i "$v" >/dev/null; b=$(now_us)
  t_snmpset=$((t_snmpset + b - a))
  a=$(now_us); snmpset -v2c -c private "127.0.0.1:$port" "$oid" i "$v" >/dev/null 2>&1; b=$(now_us)
  t_snmpset_mibs=$((t_snmpset_mibs + b - a))
done

ms() { awk -v u="$1" -v n="$rounds" 'BEGIN { printf "%.2f ms a run", u / n / 1000 }'; }
echo "rounds:                         $rounds"
echo "quorra -s -mi:                  $(ms "$t_quorra")"
echo "snmpset, no MIBs loaded:        $(ms "$t_snmpset")"
echo "snmpset, default MIBs:          $(ms "$t_snmpset_mibs")"
awk -v q="$t_quorra" -v s="$t_snmpset" -v m="$t_snmpset_mibs" 'BEGIN {
  printf "ratio quorra/snmpset (no MIBs): %.2f\n", q / s;
  printf "ratio quorra/snmpset (default): %.2f\n", q / m }'
