#!/usr/bin/env bash
# A GetNext walk through the real window offscreen against `snmpwalk -v1` of
# the same agent, in alternating pairs (bench/lib/pairs.py): medians of CPU
# (user+sys of the whole process tree) and wall time, their spread, the ratio
# ours/snmpwalk per pair (the aim: CPU at most 1.2) and the load.
#  1. The program itself: `brantle --agent A --query system --save-results
#     /dev/stdout` against `snmpwalk`, both streaming their lines through the
#     same awk filter. Each pair also runs both sides on one object
#     (sysDescr), and the report gives each side's cost beyond that run: the
#     walk's own cost, with start-up and exit left out alike.
#  2. The window driven from outside (bench_walk), for what a user feels: how
#     quickly it answers input during the walk (a key every 20 ms and, with a
#     value size given, a Copy every 100 ms, posted from outside its event
#     loop; the aim: every answer within 100 ms) and the walk's CPU alone. The
#     harness itself (its input thread and waits) costs some CPU of its own,
#     so the CPU target is judged on part 1.
# Every run must have walked as many objects as snmpwalk printed (when the
# results pane holds them all).
#   bench/brantle/walk_bench.sh [BUILD_DIR] [OBJECTS] [PAIRS] [VALUE_SIZE]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build=${1:-build}
objects=${2:-10000}
pairs=${3:-9}
value_size=${4:-0}
bin="$build/bin"
for p in "$bin/bench_agent" "$bin/bench_walk" "$bin/brantle"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target bench_agent bench_walk brantle)" >&2; exit 1; }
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

export QT_QPA_PLATFORM=offscreen BRANTLE_COMMUNITY=$community
chmod 700 "$work"

table=1.3.6.1.2.1.1
one=1.3.6.1.2.1.1.1
# The walk's lines are the pane's lines between its start and end lines; the
# timed runs of both sides stream through the same filter.
stream='/^\*\*\*\*\* SNMP BROWSE END/{exit} f; /^\*\*\*\*\* SNMP BROWSE START/{f=1}'
run_ours="'$bin/brantle' --agent 127.0.0.1:$port --query $table --save-results /dev/stdout"
run_theirs="snmpwalk -v1 -c $community -On -t 2 -r 2 -M /nonexistent -m '' udp:127.0.0.1:$port $table"
ours="$run_ours | awk '$stream'"
theirs="$run_theirs | awk 'BEGIN{f=1} $stream'"
if [ "$value_size" -gt 0 ]; then
  # The pane keeps only the last of such values: a filter would read 2 MB of
  # ours against all of snmpwalk's text. Both write to /dev/null instead.
  ours="$run_ours >/dev/null"
  theirs="$run_theirs >/dev/null"
fi

n=$(bash -c "$run_theirs" | grep -c '^\.')
n_ours=$(bash -c "$run_ours" | awk "$stream" | wc -l)
echo "agent: $objects extra objects${value_size:+, values of $value_size bytes}; snmpwalk sees $n objects, the window's results hold $n_ours"
same=()
if [ "$n_ours" = "$n" ]; then
  same=(--same-lines)
elif [ "$n" -le 30000 ] && [ "$value_size" -eq 0 ]; then
  echo "the two walks differ in size" >&2
  exit 1
else
  echo "   (the results pane keeps its last 2,000,000 characters: the counts differ)"
fi
echo "-- 1. brantle --query against snmpwalk -v1"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a brantle --name-b snmpwalk "${same[@]}" \
  --a "$ours" --b "$theirs" --a-base "${ours//--query $table /--query $one }" --b-base "${theirs//$table /$one }"

echo "-- 2. the window driven from outside (bench_walk), $pairs runs"
probe=""
[ "$value_size" -gt 0 ] && probe="--probe-copy"
for _ in $(seq "$pairs"); do
  "$bin/bench_walk" $probe --report "$work/report" "127.0.0.1:$port" "$community"
done

# Every run walked everything; the window's own figures over the runs.
python3 - "$work/report" "$n" <<'EOF'
import statistics, sys
runs = [dict(kv.split("=", 1) for kv in line.split()) for line in open(sys.argv[1])]
expected = int(sys.argv[2])
bad = [r["lines"] for r in runs if int(r["lines"]) != expected]
if bad:
    sys.exit(f"the window wrote {bad} lines in some runs, snmpwalk {expected}")
def spread(key):
    v = [int(r[key]) for r in runs]
    return statistics.median(v), min(v), max(v)
walk, startup = spread("walk_cpu_ms"), spread("startup_cpu_ms")
print(f"  the walk alone: cpu median {walk[0]:.0f} ms [{walk[1]}..{walk[2]}]; start-up before it {startup[0]:.0f} ms")
delay = spread("max_input_delay_ms")
print(f"  input during the walk: longest wait for a key {delay[2]} ms (median of the runs' longest {delay[0]:.0f} ms)")
if any(int(r["copies"]) for r in runs):
    copy = spread("max_copy_ms")
    print(f"  Copy during the walk: longest {copy[2]} ms (median of the runs' longest {copy[0]:.0f} ms), "
          f"{sum(int(r['copies']) for r in runs)} copies")
EOF
