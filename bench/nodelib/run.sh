#!/usr/bin/env bash
# Loads every MIB module of mibs/ and builds the node tree, ROUNDS times, with
# libnodelib (nodelib_load) and with `snmptranslate -M mibs -m ALL -Tp`, in
# the same run, and reports our time / snmptranslate's time (target: <= 1.0).
# Times are CPU time (user + system) of whole runs; each side's start-up with
# nothing to load is shown beside them, for it is most of either run.
#
#   bench/nodelib/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
rounds="${2:-100}"
loader="$build/bin/nodelib_load"
mibs="$here/../../mibs"
if [ ! -x "$loader" ]; then
  echo "nodelib_load not found in $build/bin; build the target nodelib_load first" >&2
  exit 2
fi

modules=()
for f in "$mibs"/*.txt; do modules+=("$(basename "$f" .txt)"); done

# Neither side may read configuration or other MIB folders.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MIBDIRS="$mibs" MIBS= SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" HOME="$work"

ours_nodes="$("$loader" "${modules[@]}")"
theirs_nodes="$(snmptranslate -M "$mibs" -m ALL -Tp 2>/dev/null | grep -c -- '--' || true)"
echo "nodes: libnodelib $ours_nodes, snmptranslate -Tp lines $theirs_nodes"

# CPU seconds (user + system) that the children of one loop used; the wall
# clock follows the machine's load too much to compare two programs.
cpu() {
  local me=$BASHPID before after
  before=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$me/stat")
  "$@"
  after=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$me/stat")
  echo "$before $after"
}
loop() { local n=$1; shift; for _ in $(seq "$n"); do "$@" >/dev/null 2>&1; done; }

ticks=$(getconf CLK_TCK)
read -r a b < <(cpu loop "$rounds" "$loader" "${modules[@]}")
read -r c d < <(cpu loop "$rounds" snmptranslate -M "$mibs" -m ALL -Tp)
# The programs started with nothing to load: what process start-up and the
# libraries' own initialisation cost on each side.
read -r e f < <(cpu loop "$rounds" "$loader")
read -r g h < <(cpu loop "$rounds" snmptranslate -M "$work" -m "" -Tp)

python3 - "$ticks" "$rounds" "$a" "$b" "$c" "$d" "$e" "$f" "$g" "$h" <<'PY'
import sys
hz, n = float(sys.argv[1]), float(sys.argv[2])
a, b, c, d, e, f, g, h = map(float, sys.argv[3:])
ms = lambda x, y: (y - x) / hz / n * 1000
ours, theirs = ms(a, b), ms(c, d)
print(f"libnodelib:    {ours:7.2f} ms CPU per run (start-up alone {ms(e, f):6.2f} ms)")
print(f"snmptranslate: {theirs:7.2f} ms CPU per run (start-up alone {ms(g, h):6.2f} ms)")
print(f"ratio (ours / snmptranslate): {ours / theirs:.2f}  (target <= 1.0)")
PY
