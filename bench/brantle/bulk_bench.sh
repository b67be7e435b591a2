#!/usr/bin/env bash
# A GetBulk walk through the real window (offscreen, SNMPv2c) against
# `snmpbulkwalk -v2c` of the same agent and table: corvagentd holding about
# OBJECTS leaves (10,000 and 100,000 by default), max-repetitions 20 on both
# sides. The two run in alternating pairs through bench/lib/pairs.py, which
# reports the median CPU (user+sys) and wall ratios with their spread and the
# machine's load (target: CPU ratio <= 1.2). The window's side is a whole
# run of the program (start, contact, walk, save of the results, exit).
#
#   bench/brantle/bulk_bench.sh [BUILD_DIR] [PAIRS] [OBJECTS...]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
shift 2 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
bin="$build/bin"
for tool in brantle corvagentd corvagent_fill; do
  [ -x "$bin/$tool" ] || { echo "$tool not found in $bin; build brantle, corvagentd and corvagent_fill" >&2; exit 2; }
done
command -v snmpbulkwalk >/dev/null || { echo "snmpbulkwalk not installed (scripts/install-deps.sh)" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" BRANTLE_COMMUNITY=public
# Traps are not part of this run; keep the library off the system's port.
export KXWSNMP_TRAP_PORT=0
mkdir -p "$XDG_CONFIG_HOME"
table=1.3.6.1.4.1.64999.99.1.9

for objects in "${sizes[@]}"; do
  dir="$work/$objects"
  mkdir -p "$dir"
  port=$(free_port)
  "$bin/corvagentd" --foreground --listen "127.0.0.1:$port" --control "$dir/control.sock" \
    --state "$dir/state.journal" --module KESTRIX-KXBEEP-MIB --read-community public 2>"$dir/log" &
  pids+=($!)
  for _ in $(seq 100); do
    snmpget -v1 -c public -m "" -M /nonexistent -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  # Three readable columns a row.
  CORVAGENT_SOCKET="$dir/control.sock" "$bin/corvagent_fill" $(((objects + 2) / 3)) 8 >/dev/null

  # The window's side prints the walk's own lines (between its start and end
  # lines), snmpbulkwalk's its bindings; both print one line an object. The
  # results pane keeps its last 2,000,000 characters only, so beyond that
  # both last lines are shown instead.
  ours="'$bin/brantle' --agent 127.0.0.1:$port --snmp-version 2c --max-repetitions 20 --query $table \
--save-results /dev/stdout | awk '/^\\*\\*\\*\\*\\* SNMP BROWSE END/{f=0} f; /^\\*\\*\\*\\*\\* SNMP BROWSE START/{f=1}'"
  theirs="snmpbulkwalk -v2c -c public -Cr20 -On -m '' -M /nonexistent 127.0.0.1:$port $table | awk 1"
  n_ours=$(bash -c "$ours" | wc -l)
  n_theirs=$(bash -c "$theirs" | wc -l)
  echo "== $objects objects: the window's walk wrote $n_ours lines (its last ones kept), snmpbulkwalk $n_theirs"
  same=()
  if [ "$n_theirs" -le 30000 ]; then
    [ "$n_ours" = "$n_theirs" ] || { echo "the two walks differ in size" >&2; exit 1; }
    same=(--same-lines)
  else
    echo "   last lines: $(bash -c "$ours" | tail -1) | $(bash -c "$theirs" | tail -1)"
  fi
  python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a brantle --name-b snmpbulkwalk "${same[@]}" \
    --a "$ours" --b "$theirs"
  kill "${pids[-1]}" 2>/dev/null || true
done
