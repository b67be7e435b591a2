#!/usr/bin/env bash
# Loads every MIB module of mibs/ and builds the node tree, ROUNDS times, with
# libnodelib (nodelib_load) and with `snmptranslate -M mibs -m ALL -Tp`, in
# the same run, and reports our time / snmptranslate's time (target: <= 1.0).
# Times are CPU time (user + system) of whole runs; each side's start-up with
# nothing to load is shown beside them, for it is most of either run.
#
#   bench/nodelib/run.sh [BUILD_DIR] [ROUNDS]     (PAIRS=9 by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
rounds="${2:-20}"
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

# Each side of a pair is a batch of ROUNDS runs (one run is only milliseconds);
# the pairs alternate and the medians are reported by the shared helper. The
# runs with nothing to load show what start-up alone costs on each side.
batch() { printf 'for _ in $(seq %d); do %s >/dev/null 2>&1; done' "$rounds" "$*"; }
pairs="${PAIRS:-9}"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a libnodelib --name-b snmptranslate \
  --a "$(batch "$loader" "${modules[@]}")" \
  --b "$(batch snmptranslate -M "$mibs" -m ALL -Tp)"
echo "start-up alone (nothing to load):"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a libnodelib --name-b snmptranslate \
  --a "$(batch "$loader")" --b "$(batch snmptranslate -M "$work" -m '""' -Tp)" | tail -3
