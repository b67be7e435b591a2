#!/usr/bin/env bash
# Walk of 10,000 objects: the real window (offscreen) against `snmpwalk -v1`
# of the same agent in the same run. Prints both times and their ratio
# (ours / snmpwalk's; the aim is at most 1.2) and how the window kept up
# with input during the walk.
#   bench/brantle/walk_bench.sh [BUILD_DIR] [OBJECTS] [RUNS]
set -euo pipefail

build=${1:-build}
objects=${2:-10000}
runs=${3:-3}
bin="$build/bin"
for p in "$bin/bench_agent" "$bin/bench_walk"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target bench_agent bench_walk)" >&2; exit 1; }
done
command -v snmpwalk >/dev/null || { echo "snmpwalk not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/bench_agent" --objects "$objects" >"$work/port" &
agent_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")
target="udp:127.0.0.1:$port"
community=bench
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" MIBS= MIBDIRS=/nonexistent
mkdir -p "$XDG_CONFIG_HOME"
# Traps are not part of this run; keep the library off the system's port.
export KXWSNMP_TRAP_PORT=0

now_ms() { date +%s%3N; }

best_snmpwalk=""
best_ours=""
for run in $(seq "$runs"); do
  t0=$(now_ms)
  n=$(snmpwalk -v1 -c "$community" -On -t 2 -r 2 -M /nonexistent -m "" "$target" 1.3.6.1.2.1.1 | grep -c '^\.')
  t1=$(now_ms)
  sw=$((t1 - t0))
  out=$("$bin/bench_walk" "127.0.0.1:$port" "$community" 2>"$work/err") || { cat "$work/err" >&2; exit 1; }
  ours=$(sed -n 's/.*walk_ms=\([0-9]*\).*/\1/p' <<<"$out")
  lines=$(sed -n 's/.* lines=\([0-9]*\).*/\1/p' <<<"$out")
  delay=$(sed -n 's/.*max_input_delay_ms=\([0-9]*\).*/\1/p' <<<"$out")
  keys=$(sed -n 's/.*keys_handled=\([0-9/]*\).*/\1/p' <<<"$out")
  echo "run $run: snmpwalk ${sw} ms for $n objects; brantle ${ours} ms for $lines lines;" \
       "input during the walk: ${keys} keys handled, longest wait ${delay} ms"
  [ "$n" = "$lines" ] || { echo "object counts differ: snmpwalk $n, brantle $lines" >&2; exit 1; }
  if [ -z "$best_snmpwalk" ] || [ "$sw" -lt "$best_snmpwalk" ]; then best_snmpwalk=$sw; fi
  if [ -z "$best_ours" ] || [ "$ours" -lt "$best_ours" ]; then best_ours=$ours; fi
done
ratio=$(awk -v a="$best_ours" -v b="$best_snmpwalk" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "best of $runs: brantle ${best_ours} ms, snmpwalk ${best_snmpwalk} ms, ratio $ratio (aim: <= 1.2)"
