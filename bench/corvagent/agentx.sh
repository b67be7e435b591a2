#!/usr/bin/env bash
# AgentX master benchmark: a 10,000-row walk (snmpbulkwalk -v2c) of a
# subagent's table through corvagentd as master, against the same walk
# through snmpd as master (master agentx) with the same subagent. The
# subagent is corvagentd itself (agentx-master), one per master, filled with
# the same rows. The two walks run in alternating pairs (the order swaps each
# pair); reported: medians with min..max over the pairs of
#   - the master's own CPU (user+sys from /proc) per object, and its ratio,
#   - the wall time per request of the walk, and its ratio,
# and the load of the machine.
#
#   bench/corvagent/agentx.sh [BUILD_DIR] [PAIRS] [ROWS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
rows="${3:-10000}"
bin="$build/bin"
. "$here/../lib/agent_bench.sh"
need_tools corvagentd corvagent_fill
export MIBS= MIBDIRS=/nonexistent

wait_oid() { # port oid
  for _ in $(seq 150); do
    snmpget -v2c -c public -On -t 0.3 -r 0 "127.0.0.1:$1" "$2" 2>/dev/null | grep -qv 'No Such' && return 0
    sleep 0.1
  done
  echo "nothing answers $2 on port $1" >&2; exit 1
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# subagent NAME MASTER_ADDRESS: a corvagentd subagent of that master, filled.
subagent() {
  mkdir -p "$work/$1"
  printf 'agentx-master %s\nmodule KESTRIX-KXBEEP-MIB\n' "$2" >"$work/$1/conf"
  "$bin/corvagentd" --foreground --config "$work/$1/conf" --control "$work/$1/control.sock" \
    --state "$work/$1/state.journal" 2>"$work/$1/log" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$work/$1/control.sock" ] && break; sleep 0.1; done
  CORVAGENT_SOCKET="$work/$1/control.sock" "$bin/corvagent_fill" "$rows" 4 >/dev/null
}

# Our master.
ours_port=$(free_port)
mkdir -p "$work/master"
printf 'agentx-listen %s\nread-community public\n' "$work/master/ax.sock" >"$work/master/conf"
"$bin/corvagentd" --foreground --config "$work/master/conf" --listen "127.0.0.1:$ours_port" \
  --control "$work/master/control.sock" --state "$work/master/state.journal" 2>"$work/master/log" &
ours_pid=$!
pids+=("$ours_pid")
sleep 0.5
subagent sub-ours "$work/master/ax.sock"

# snmpd as master.
theirs_port=$(free_port)
mkdir -p "$work/snmpd/conf" "$work/snmpd/persist"
cat >"$work/snmpd/conf/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$theirs_port
rocommunity public 127.0.0.1
master agentx
agentXSocket $work/snmpd/master.sock
CONF
SNMPCONFPATH="$work/snmpd/conf" SNMP_PERSISTENT_DIR="$work/snmpd/persist" \
  /usr/sbin/snmpd -f -Ln -C -c "$work/snmpd/conf/snmpd.conf" -p "$work/snmpd/pid" -M /nonexistent -m "" \
  >/dev/null 2>&1 &
theirs_pid=$!
pids+=("$theirs_pid")
sleep 1
subagent sub-theirs "$work/snmpd/master.sock"

column=1.3.6.1.4.1.64999.99.1.9.1.2
wait_oid "$ours_port" "$column.$rows"
wait_oid "$theirs_port" "$column.$rows"
walk() { snmpbulkwalk -v2c -c public -On -t 5 "127.0.0.1:$1" "$column"; }
n_ours=$(walk "$ours_port" | grep -c '^\.')
n_theirs=$(walk "$theirs_port" | grep -c '^\.')
[ "$n_ours" = "$n_theirs" ] || { echo "the walks differ: $n_ours and $n_theirs objects" >&2; exit 1; }
echo "agentx: each walk reads $n_ours objects of a subagent, $pairs pairs, load $(cut -d' ' -f1-3 /proc/loadavg)"

# measure PORT PID: "cpu_seconds wall_seconds"
measure() {
  local c0 c1 t0 t1
  c0=$(cpu_ticks "$2"); t0=$(date +%s%N)
  walk "$1" >/dev/null
  t1=$(date +%s%N); c1=$(cpu_ticks "$2")
  echo "$(( c1 - c0 )) $(( t1 - t0 ))"
}
: >"$work/pairs"
for i in $(seq "$pairs"); do
  if (( i % 2 )); then
    a=$(measure "$ours_port" "$ours_pid"); b=$(measure "$theirs_port" "$theirs_pid")
  else
    b=$(measure "$theirs_port" "$theirs_pid"); a=$(measure "$ours_port" "$ours_pid")
  fi
  echo "$a $b" >>"$work/pairs"
done
python3 - "$work/pairs" "$n_ours" "$(getconf CLK_TCK)" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import statistics, sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1])]
n, hz, load = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def span(xs):
    return f"{statistics.median(xs):.2f} [{min(xs):.2f}..{max(xs):.2f}]"
cpu_a = [r[0] / hz / n * 1e6 for r in rows]
cpu_b = [r[2] / hz / n * 1e6 for r in rows]
wall_a = [r[1] / 1e3 / n for r in rows]
wall_b = [r[3] / 1e3 / n for r in rows]
cpu_ratio = [a / b if b else float("inf") for a, b in zip(cpu_a, cpu_b)]
wall_ratio = [a / b for a, b in zip(wall_a, wall_b)]
print(f"agentx: master CPU per object: corvagentd {span(cpu_a)} us, snmpd {span(cpu_b)} us; "
      f"ratio {span(cpu_ratio)} (target <= 0.7)")
print(f"agentx: walk wall per object: corvagentd {span(wall_a)} us, snmpd {span(wall_b)} us; "
      f"ratio {span(wall_ratio)} (target <= 1)")
print(f"agentx: load after the run {load}")
PY
