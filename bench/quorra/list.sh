#!/usr/bin/env bash
# Listing a table: `quorra -t` (every instance with its leafs, through the
# framework) against `snmpwalk -v1` of the same table on the same running
# corvagentd, in alternating pairs (bench/lib/pairs.py).
# Usage: bench/quorra/list.sh [build-dir] [rows] [pairs]
# Target: ratio quorra/snmpwalk at most 1.0 in median CPU and wall at 10,000 rows.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
rows=${2:-10000}
pairs=${3:-9}
bin=$build/bin
for tool in corvagentd quorra corvagent_fill; do
  [ -x "$bin/$tool" ] || { echo "$tool not found in $bin; build the targets corvagentd quorra corvagent_fill" >&2; exit 2; }
done
entry=1.3.6.1.4.1.64999.99.1.9.1

work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sock=$work/control.sock
"$bin/corvagentd" --foreground --listen "127.0.0.1:$port" --control "$sock" \
  --state "$work/state.journal" --module KESTRIX-KXBEEP-MIB --read-community public 2>"$work/agent.log" &
agent_pid=$!
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"
for _ in $(seq 100); do
  [ -S "$sock" ] && snmpget -v1 -c public -t 0.2 -r 0 -m '' "127.0.0.1:$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
  sleep 0.1
done
export CORVAGENT_SOCKET=$sock
"$bin/corvagent_fill" "$rows" 4

quorra_cmd="'$bin/quorra' '-t$entry'"
walk_cmd="snmpwalk -v1 -On -c public -m '' -M /nonexistent '127.0.0.1:$port' '$entry'"
# Both must list every row before they are timed.
listed=$(bash -c "$quorra_cmd" | grep -c 'Table entry instance OID' || true)
walked=$(bash -c "$walk_cmd" | grep -c "^\.\?$entry\.2\." || true)
[ "$listed" = "$rows" ] || { echo "quorra listed $listed of $rows rows" >&2; exit 1; }
[ "$walked" = "$rows" ] || { echo "snmpwalk found $walked of $rows descriptions" >&2; exit 1; }
echo "table $entry: $rows rows; quorra -t lists each with its leafs, snmpwalk -v1 walks its readable columns"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a "quorra -t" --name-b "snmpwalk -v1" \
  --a "$quorra_cmd" --b "$walk_cmd"
