#!/usr/bin/env bash
# Agent benchmarks, in one run:
#  1. walk: `snmpwalk -v1` of about 10,000 table leaves served by corvagentd,
#     and `snmpwalk -v1` of everything a local snmpd serves, in alternating
#     pairs (bench/lib/pairs.py, PAIRS of them); reports the medians of the
#     wall time per object of ours divided by snmpd's per pair (target: at
#     most 0.7), with their spread and the load. The agents' own CPU is not
#     in a walk's process tree, so the wall time of the walk is the measure.
#  2. memory: resident size of corvagentd holding ROWS rows of the sample
#     table, minus the empty agent, per leaf (target: at most 200 bytes).
#
#   bench/corvagent/run.sh [BUILD_DIR] [PAIRS] [ROWS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
rows="${3:-100000}"
bin="$build/bin"
. "$here/../lib/agent_bench.sh"
need_tools corvagentd corvagent_fill

wait_agent() {
  for _ in $(seq 100); do
    snmpget -v1 -c public -m "" -M /nonexistent -t 0.2 -r 0 "127.0.0.1:$1" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "agent on port $1 did not answer" >&2; exit 1
}
# start_agent NAME: starts corvagentd with its own socket and state; sets agent_pid, agent_port.
start_agent() {
  mkdir -p "$work/$1"
  agent_port=$(free_port)
  "$bin/corvagentd" --foreground --listen "127.0.0.1:$agent_port" --control "$work/$1/control.sock" \
    --state "$work/$1/state.journal" --module KESTRIX-KXBEEP-MIB --read-community public \
    2>"$work/$1/log" &
  agent_pid=$!
  pids+=("$agent_pid")
  wait_agent "$agent_port"
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"

# --- walk ---------------------------------------------------------------
start_agent walk
walk_port=$agent_port
# Three readable columns per row: 3334 rows give 10,002 leaves.
CORVAGENT_SOCKET="$work/walk/control.sock" "$bin/corvagent_fill" 3334 8

snmpd_port=$(free_port)
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$snmpd_port
rocommunity public 127.0.0.1
CONF
/usr/sbin/snmpd -f -Ln -C -c "$work/snmpd.conf" -p "$work/snmpd.pid" -M /nonexistent -m "" >/dev/null 2>&1 &
pids+=($!)
wait_agent "$snmpd_port"

ours_cmd="snmpwalk -v1 -c public -On -m '' -M /nonexistent 127.0.0.1:$walk_port 1.3.6.1.4.1.64999.99.1.9"
theirs_cmd="snmpwalk -v1 -c public -On -m '' -M /nonexistent 127.0.0.1:$snmpd_port .1"
ours_n=$(bash -c "$ours_cmd" | grep -c '^\.' || true)
theirs_n=$(bash -c "$theirs_cmd" | grep -c '^\.' || true)
echo "walk: corvagentd serves $ours_n objects, snmpd $theirs_n"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a corvagentd --name-b snmpd --json "$work/walk.json" \
  --a "$ours_cmd" --b "$theirs_cmd"
python3 - "$work/walk.json" "$ours_n" "$theirs_n" <<'EOF2'
import json, sys
r = json.load(open(sys.argv[1]))
on, tn = int(sys.argv[2]), int(sys.argv[3])
ours, theirs = r["corvagentd"]["wall_median"] / on * 1e6, r["snmpd"]["wall_median"] / tn * 1e6
w = r["ratio"]
scale = tn / on  # the per-pair wall ratio, per object
print(f"walk: corvagentd {ours:.1f} us/object, snmpd {theirs:.1f} us/object (wall medians); per object, "
      f"median of pairs {w['wall_median'] * scale:.2f} [{w['wall_min'] * scale:.2f}..{w['wall_max'] * scale:.2f}] "
      f"(target <= 0.7)")
EOF2

# --- memory -------------------------------------------------------------
start_agent mem
mem_pid=$agent_pid
mem_port=$agent_port
empty=$(rss_kb "$mem_pid")
start=$(date +%s)
CORVAGENT_SOCKET="$work/mem/control.sock" "$bin/corvagent_fill" "$rows" 32
filled=$(rss_kb "$mem_pid")
echo "memory: filled $rows rows in $(( $(date +%s) - start ))s; state file $(stat -c %s "$work/mem/state.journal") bytes"
leaves=$((rows * 4))
per_leaf=$(calc "($filled - $empty) * 1024 / $leaves")
echo "memory: empty agent ${empty} kB, with $rows rows ${filled} kB: ${per_leaf} bytes per leaf (target <= 200)"
# The same rows read back from the state file after a restart.
kill "$mem_pid"; wait "$mem_pid" 2>/dev/null || true
"$bin/corvagentd" --foreground --listen "127.0.0.1:$mem_port" --control "$work/mem/control.sock" \
  --state "$work/mem/state.journal" --module KESTRIX-KXBEEP-MIB --read-community public 2>>"$work/mem/log" &
mem_pid=$!
pids+=("$mem_pid")
start=$(date +%s%N)
wait_agent "$mem_port"
echo "memory: restart with $rows rows ready in $(calc "($(date +%s%N) - $start) / 1000000000")s," \
     "$(calc "($(rss_kb "$mem_pid") - $empty) * 1024 / $leaves") bytes per leaf"
# Nothing lost through the compactions on the way: every row is served.
served=$(snmpbulkwalk -v2c -c public -On -m "" -M /nonexistent -Cr50 "127.0.0.1:$mem_port" \
  1.3.6.1.4.1.64999.99.1.9.1.2 | grep -c '^\.' || true)
echo "memory: after the restart the agent serves $served of $rows rows"
