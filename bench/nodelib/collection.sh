#!/usr/bin/env bash
# Loads a large MIB collection (every module in the given folders) with
# libnodelib (nodelib_load ALL) and with `snmptranslate -m ALL -Tp` on the
# same folders in the same order, in alternating pairs, and reports the
# medians of CPU time (user + system), wall time and peak memory with their
# spread, the node and module counts of both sides, and the machine's load.
# Targets: CPU <= 1.0x, peak memory <= 1.5x.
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

python3 - "$pairs" "$loader" "$folders" "$system" <<'PY'
import os, statistics, subprocess, sys, time

pairs, loader, folders, system = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ours = ([loader, "ALL"], dict(os.environ, MIBDIRS=folders))
theirs = (["snmptranslate", "-M", folders + ":" + system, "-m", "ALL", "-Tp"], dict(os.environ))

def run(cmd, env, out=subprocess.DEVNULL):
    start = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"{cmd[0]} failed with status {status}")
    return ru.ru_utime + ru.ru_stime, wall, ru.ru_maxrss / 1024.0

# What each side loads.
summary = subprocess.run(ours[0], env=ours[1], capture_output=True, text=True).stdout.strip()
tz = subprocess.run(["snmptranslate", "-M", folders + ":" + system, "-m", "ALL", "-Tz"],
                    env=theirs[1], capture_output=True, text=True).stdout
print(f"libnodelib: {summary}")
print(f"snmptranslate: {len(tz.splitlines()) + 2} nodes (-Tz lines plus the two roots)")

results = {"ours": [], "theirs": []}
for i in range(pairs):
    order = [("ours", ours), ("theirs", theirs)] if i % 2 == 0 else [("theirs", theirs), ("ours", ours)]
    for name, (cmd, env) in order:
        results[name].append(run(cmd, env))

def med(rows, k):
    v = [r[k] for r in rows]
    return statistics.median(v), min(v), max(v)

print(f"{pairs} alternating pairs; load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} on {os.cpu_count()} cores")
for label, k, unit in (("CPU", 0, "s"), ("wall", 1, "s"), ("peak memory", 2, "MiB")):
    o, t = med(results["ours"], k), med(results["theirs"], k)
    print(f"{label:12s} libnodelib {o[0]:8.2f} {unit} ({o[1]:.2f}..{o[2]:.2f})   "
          f"snmptranslate {t[0]:8.2f} {unit} ({t[1]:.2f}..{t[2]:.2f})   ratio {o[0] / t[0]:.2f}")
print("targets: CPU ratio <= 1.0, peak memory ratio <= 1.5")
PY
