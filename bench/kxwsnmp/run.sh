#!/usr/bin/env bash
# Walks every object a local snmpd serves, one GetNext at a time, with
# libkxwsnmp (kxwsnmp_walk) and with `snmpwalk -v1`, in the same run against
# the same agent, and reports our time / snmpwalk's time (target: <= 1.0).
#
#   bench/kxwsnmp/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
rounds="${2:-5}"
walker="$build/bin/kxwsnmp_walk"
if [ ! -x "$walker" ]; then
  echo "kxwsnmp_walk not found in $build/bin; build the target kxwsnmp_walk first" >&2
  exit 2
fi

work="$(mktemp -d)"
snmpd_pid=""
cleanup() {
  if [ -n "$snmpd_pid" ]; then kill "$snmpd_pid" 2>/dev/null || true; wait "$snmpd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$port
rocommunity public 127.0.0.1
sysDescr KESTRIX benchmark snmpd
CONF
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"
/usr/sbin/snmpd -f -Ln -C -c "$work/snmpd.conf" -p "$work/snmpd.pid" -M /nonexistent -m "" \
  >/dev/null 2>&1 &
snmpd_pid=$!
for _ in $(seq 50); do
  if snmpget -v1 -c public -m "" -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then break; fi
  sleep 0.1
done

# Wall time is the target; user+system time is shown beside it because on a
# busy machine the wall time of both tools is mostly waiting for a CPU.
# measure OUTFILE COMMAND...: runs COMMAND with stdout to OUTFILE, prints "wall user sys".
measure() {
  local out="$1"; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$out"
  cat "$work/time.txt"
}
ours_wall=0; ours_cpu=0; theirs_wall=0; theirs_cpu=0
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
for round in $(seq "$rounds"); do
  read -r ow ou os < <(measure "$work/ours.txt" "$walker" "127.0.0.1:$port" public 1)
  read -r tw tu ts < <(measure "$work/theirs.txt" snmpwalk -v1 -c public -On -m "" -M /nonexistent "127.0.0.1:$port" .1)
  ours_wall=$(add "$ours_wall" "$ow"); ours_cpu=$(add "$ours_cpu" "$(add "$ou" "$os")")
  theirs_wall=$(add "$theirs_wall" "$tw"); theirs_cpu=$(add "$theirs_cpu" "$(add "$tu" "$ts")")
  ours_n=$(grep -c '^\.' "$work/ours.txt" || true)
  theirs_n=$(grep -c '^\.' "$work/theirs.txt" || true)
  echo "round $round: kxwsnmp $ours_n objects in ${ow}s (cpu $(add "$ou" "$os")s)," \
       "snmpwalk $theirs_n objects in ${tw}s (cpu $(add "$tu" "$ts")s)"
done

awk -v ow="$ours_wall" -v tw="$theirs_wall" -v oc="$ours_cpu" -v tc="$theirs_cpu" -v n="$rounds" 'BEGIN {
  printf "per walk: kxwsnmp %.3fs, snmpwalk %.3fs\n", ow / n, tw / n
  printf "ratio (ours / snmpwalk): wall %.3f, cpu %.3f\n", ow / tw, (tc > 0 ? oc / tc : 0) }'
