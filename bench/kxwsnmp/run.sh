#!/usr/bin/env bash
# Walks every object a local snmpd serves, one GetNext at a time, with
# libkxwsnmp (kxwsnmp_walk) and with `snmpwalk -v1`, in the same run against
# the same agent, and reports our time / snmpwalk's time (target: <= 1.0).
#
#   bench/kxwsnmp/run.sh [BUILD_DIR] [PAIRS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
rounds="${2:-9}"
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

# The shared helper runs the two walks in alternating pairs and reports the
# medians of CPU and wall time with their spread; both must print the same
# number of objects.
python3 "$here/../lib/pairs.py" --pairs "$rounds" --same-lines --name-a kxwsnmp --name-b snmpwalk \
  --a "'$walker' 127.0.0.1:$port public 1 | grep '^\\.'" \
  --b "snmpwalk -v1 -c public -On -m '' -M /nonexistent 127.0.0.1:$port .1 | grep '^\\.'"
