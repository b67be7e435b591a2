#!/usr/bin/env bash
# Agent benchmarks, in one run:
#  1. walk: `snmpwalk -v1` of about 10,000 table leaves served by corvagentd,
#     and `snmpwalk -v1` of everything a local snmpd serves; reports the time
#     per object of ours divided by snmpd's (target: at most 0.7).
#  2. memory: resident size of corvagentd holding ROWS rows of the sample
#     table, minus the empty agent, per leaf (target: at most 200 bytes).
#
#   bench/corvagent/run.sh [BUILD_DIR] [ROUNDS] [ROWS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
rounds="${2:-3}"
rows="${3:-100000}"
bin="$build/bin"
for tool in corvagentd corvagent_fill; do
  [ -x "$bin/$tool" ] || { echo "$tool not found in $bin; build the targets corvagentd and corvagent_fill" >&2; exit 2; }
done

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

timed() { # timed OUT CMD...: prints the wall time
  local out="$1"; shift
  /usr/bin/time -f "%e" -o "$work/t" "$@" >"$out.out" 2>/dev/null || true
  cat "$work/t"
}
ours_t=0; theirs_t=0; ours_n=0; theirs_n=0
for round in $(seq "$rounds"); do
  ot=$(timed "$work/ours" snmpwalk -v1 -c public -On -m "" -M /nonexistent "127.0.0.1:$walk_port" 1.3.6.1.4.1.64999.99.1.9)
  tt=$(timed "$work/theirs" snmpwalk -v1 -c public -On -m "" -M /nonexistent "127.0.0.1:$snmpd_port" .1)
  on=$(grep -c '^\.' "$work/ours.out" || true)
  tn=$(grep -c '^\.' "$work/theirs.out" || true)
  echo "round $round: corvagentd $on objects in ${ot}s, snmpd $tn objects in ${tt}s"
  ours_t=$(calc "$ours_t + $ot"); theirs_t=$(calc "$theirs_t + $tt")
  ours_n=$((ours_n + on)); theirs_n=$((theirs_n + tn))
done
ours_per=$(calc "$ours_t / $ours_n * 1000000")
theirs_per=$(calc "$theirs_t / $theirs_n * 1000000")
ratio=$(calc "$ours_per / $theirs_per")
echo "walk: corvagentd ${ours_per} us/object, snmpd ${theirs_per} us/object, ratio ${ratio} (target <= 0.7)"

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
