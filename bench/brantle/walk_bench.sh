#!/usr/bin/env bash
# A GetNext walk through the real window (offscreen, bench_walk) against
# `snmpwalk -v1` of the same agent, in alternating pairs (bench/lib/pairs.py):
# medians of CPU (user+sys of the whole process) and wall time, their spread,
# the ratio ours/snmpwalk per pair (the aim: CPU at most 1.2) and the load.
# Each pair also runs both sides on one object (sysDescr), and the report
# gives each side's cost beyond that run: the walk's own cost, with the
# start-up and exit of each program left out alike.
# Every run of the window must have written as many lines as snmpwalk printed.
# Beside the whole process, the window's CPU for the walk alone (start-up
# left out) and how quickly it answered input during the walk are shown:
# a key every 20 ms and, with a value size given, a Copy every 100 ms, posted
# from outside its event loop (the aim: every answer within 100 ms).
#   bench/brantle/walk_bench.sh [BUILD_DIR] [OBJECTS] [PAIRS] [VALUE_SIZE]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build=${1:-build}
objects=${2:-10000}
pairs=${3:-9}
value_size=${4:-0}
bin="$build/bin"
for p in "$bin/bench_agent" "$bin/bench_walk"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target bench_agent bench_walk)" >&2; exit 1; }
done
command -v snmpwalk >/dev/null || { echo "snmpwalk not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/bench_agent" --objects "$objects" --value-size "$value_size" >"$work/port" &
agent_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")
community=bench
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" MIBS= MIBDIRS=/nonexistent
mkdir -p "$XDG_CONFIG_HOME"
# Traps are not part of this run; keep the library off the system's port.
export KXWSNMP_TRAP_PORT=0

theirs="snmpwalk -v1 -c $community -On -t 2 -r 2 -M /nonexistent -m '' udp:127.0.0.1:$port 1.3.6.1.2.1.1"
probe=""
[ "$value_size" -gt 0 ] && probe="--probe-copy"
ours="'$bin/bench_walk' $probe --report '$work/report' 127.0.0.1:$port $community"
theirs_base="${theirs% *} 1.3.6.1.2.1.1.1"
ours_base="'$bin/bench_walk' $probe --node sysDescr --report '$work/base_report' 127.0.0.1:$port $community"

n=$(bash -c "$theirs" | grep -c '^\.')
echo "agent: $objects extra objects${value_size:+, values of $value_size bytes}; snmpwalk sees $n objects"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a brantle --name-b snmpwalk --json "$work/pairs.json" \
  --a "$ours" --b "$theirs" --a-base "$ours_base" --b-base "$theirs_base"

# Every run walked everything; the window's own figures over the runs.
python3 - "$work/report" "$work/pairs.json" "$n" <<'EOF'
import json, statistics, sys
runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(sys.argv[1])]
pairs = json.load(open(sys.argv[2]))
expected = int(sys.argv[3])
bad = [r["lines"] for r in runs if int(r["lines"]) != expected]
if bad:
    sys.exit(f"the window wrote {bad} lines in some runs, snmpwalk {expected}")
def spread(key):
    v = [int(r[key]) for r in runs]
    return statistics.median(v), min(v), max(v)
walk, startup = spread("walk_cpu_ms"), spread("startup_cpu_ms")
theirs = pairs["snmpwalk"]["cpu_median"] * 1000
print(f"  brantle walk alone: cpu median {walk[0]:.0f} ms [{walk[1]}..{walk[2]}], "
      f"{walk[0] / theirs:.2f}x the snmpwalk median; start-up before the walk {startup[0]:.0f} ms")
delay = spread("max_input_delay_ms")
print(f"  input during the walk: longest wait for a key {delay[2]} ms (median of the runs' longest {delay[0]:.0f} ms)")
if any(int(r["copies"]) for r in runs):
    copy = spread("max_copy_ms")
    print(f"  Copy during the walk: longest {copy[2]} ms (median of the runs' longest {copy[0]:.0f} ms), "
          f"{sum(int(r['copies']) for r in runs)} copies")
EOF
