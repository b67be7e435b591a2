#!/usr/bin/env bash
# Loads a large MIB collection (every module in the given folders) with
# libnodelib (nodelib_load ALL) and with `snmptranslate -m ALL -Tp` on the
# same folders in the same order, in alternating pairs, and reports the
# medians of CPU time (user + system), wall time and peak memory with their
# spread, the node and module counts of both sides, and the machine's load.
# Targets: CPU <= 0.6x, peak memory <= 1.1x.
#
# The collection is not part of the tree: fetch one at run time, e.g.
#   git clone --depth 1 https://github.com/netdisco/netdisco-mibs /tmp/mibs
#   bench/nodelib/collection.sh build 9 /tmp/mibs/rfc /tmp/mibs/net-snmp /tmp/mibs/cisco /tmp/mibs/juniper
#
#   bench/nodelib/collection.sh BUILD_DIR PAIRS FOLDER...
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
pairs="${2:-9}"
shift 2
[ $# -gt 0 ] || { echo "give the collection's folders" >&2; exit 2; }
loader="$build/bin/nodelib_load"
[ -x "$loader" ] || { echo "build the target nodelib_load first" >&2; exit 2; }

# Neither side may read configuration of the machine or the user.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export MIBS= SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" HOME="$work/home"

folders="$(IFS=:; echo "$*")"
# libnodelib searches MIBDIRS, then ~/.snmp/mibs (empty here), its own mibs
# folder and the system's; snmptranslate gets that same list in that order.
system="$build/mibs"
for d in /usr/share/snmp/mibs /usr/share/snmp/mibs/ietf /usr/share/snmp/mibs/iana /usr/share/mibs/ietf /usr/share/mibs/iana; do
  [ -d "$d" ] && system="$system:$d"
done

# What each side loads.
echo "libnodelib: $(MIBDIRS="$folders" "$loader" ALL 2>/dev/null)"
echo "snmptranslate: $(($(snmptranslate -M "$folders:$system" -m ALL -Tz 2>/dev/null | wc -l) + 2)) nodes (-Tz lines plus the two roots)"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --memory --name-a libnodelib --name-b snmptranslate \
  --a "MIBDIRS='$folders' '$loader' ALL 2>/dev/null" \
  --b "snmptranslate -M '$folders:$system' -m ALL -Tp 2>/dev/null"
echo "targets: CPU ratio <= 0.6, peak memory ratio <= 1.1"
