#!/usr/bin/env bash
# Compares the two parsers libnodelib can read modules with, our own (the
# default) and net-snmp's (NODELIB_PARSER=netsnmp), on a MIB collection:
# every node of the tree with its OID, name, module, kind, syntax and details
# (nodelib_dump), once with every module of the folders loaded, then module
# by module for SAMPLE modules
# picked at random (each alone in a fresh process: imports, replaced module
# names and failure reasons differ per module). Prints the differences and
# exits 1 when there are any; failure reasons are compared by their
# "MODULE (FILE[:LINE])" head, the words after it being each parser's own.
#
#   bench/nodelib/compare.sh BUILD_DIR SAMPLE FOLDER...
set -euo pipefail

build="$(cd "${1:?build folder}" && pwd)"
sample="${2:-100}"
shift 2
[ $# -gt 0 ] || { echo "give the collection's folders" >&2; exit 2; }
dump="$build/bin/nodelib_dump"
[ -x "$dump" ] || { echo "build the target nodelib_dump first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export MIBS= SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" HOME="$work/home"
export MIBDIRS="$(IFS=:; echo "$*")"

status=0
heads() { sed -E 's/^([^ ]+ \([^)]*\)).*/\1/' "$1"; }
compare() { # LABEL ARGS...
  local label="$1"
  shift
  NODELIB_PARSER=own "$dump" "$@" >"$work/own.txt" 2>"$work/own.err"
  NODELIB_PARSER=netsnmp "$dump" "$@" >"$work/netsnmp.txt" 2>"$work/netsnmp.err"
  if ! cmp -s "$work/own.txt" "$work/netsnmp.txt"; then
    echo "$label: nodes differ (< net-snmp, > own)"
    diff "$work/netsnmp.txt" "$work/own.txt" | head -20 || true
    status=1
  fi
  if ! cmp -s <(heads "$work/own.err") <(heads "$work/netsnmp.err"); then
    echo "$label: failures differ"
    echo "  net-snmp: $(cat "$work/netsnmp.err")"
    echo "  own:      $(cat "$work/own.err")"
    status=1
  fi
}

compare ALL ALL
echo "ALL: $(wc -l <"$work/own.txt") nodes each, $(wc -l <"$work/own.err") failed modules each"
"$dump" >/dev/null # warms the page cache
mapfile -t modules < <(for d in "$@"; do for f in "$d"/*; do [ -f "$f" ] && echo "$f"; done; done | shuf -n "$sample" --random-source=<(yes))
checked=0
for f in "${modules[@]}"; do
  m="$(awk '/DEFINITIONS/ { print $1; exit }' "$f")"
  [ -n "$m" ] || continue
  compare "$m" "$m"
  checked=$((checked + 1))
done
echo "$checked modules alone compared"
exit $status
