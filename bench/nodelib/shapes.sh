#!/usr/bin/env bash
# The two shapes that used to take libnodelib time quadratic in their size:
# a module whose nodes form one 20,000-level chain and a module of 60,000
# sibling objects. Each is generated here, then loaded (and its tree walked)
# by nodelib_load and by `snmptranslate -m MODULE -On MODULE::root` (its
# -Tp overflows a buffer on the chain), in alternating pairs
# through bench/lib/pairs.py (medians of CPU and wall time with their spread,
# and the load). Target: each loads in well under a second.
#
#   bench/nodelib/shapes.sh [BUILD_DIR] [PAIRS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
pairs="${2:-9}"
loader="$build/bin/nodelib_load"
[ -x "$loader" ] || { echo "build the target nodelib_load first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mibs" "$work/home" "$work/cert_indexes"
export MIBS= SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work" HOME="$work/home" MIBDIRS="$work/mibs"

python3 - "$work/mibs" <<'PY'
import sys
d = sys.argv[1]
with open(f"{d}/LONG-CHAIN-MIB.txt", "w") as f:
    f.write("LONG-CHAIN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n")
    f.write("chain0 OBJECT IDENTIFIER ::= { enterprises 7600 }\n")
    for i in range(1, 20000):
        f.write(f"chain{i} OBJECT IDENTIFIER ::= {{ chain{i - 1} 1 }}\n")
    f.write("END\n")
with open(f"{d}/MANY-SIBLINGS-MIB.txt", "w") as f:
    f.write("MANY-SIBLINGS-MIB DEFINITIONS ::= BEGIN\n"
            "IMPORTS OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI;\n"
            "sibRoot OBJECT IDENTIFIER ::= { enterprises 7601 }\n")
    for i in range(1, 60001):
        f.write(f"sib{i} OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n"
                f"    DESCRIPTION \"n\" ::= {{ sibRoot {i} }}\n")
    f.write("END\n")
PY

# snmptranslate gets libnodelib's folders: ours, then the system's.
dirs="$work/mibs:$build/mibs:/usr/share/snmp/mibs"
for shape in LONG-CHAIN-MIB:chain0 MANY-SIBLINGS-MIB:sibRoot; do
  m="${shape%%:*}" root="${shape#*:}"
  echo "== $m: libnodelib $("$loader" "$m") nodes"
  python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a libnodelib --name-b snmptranslate \
    --a "$loader $m" --b "snmptranslate -M $dirs -m $m -On $m::$root"
done
