#!/usr/bin/env bash
# GetBulk walks of the installed-software table a local snmpd serves (one
# row per installed package, five columns; static during a run, unlike the
# process and socket tables, so that both sides see the same objects): libkxwsnmp alone
# (kxwsnmp_bulkwalk) against `snmpbulkwalk`, over SNMPv2c and over SNMPv3
# authPriv (SHA-256/AES), both sides with 20 repetitions, in alternating
# pairs through bench/lib/pairs.py (medians of CPU and wall time; target
# ratio <= 1.0).
#
#   bench/kxwsnmp/bulk.sh [BUILD_DIR] [PAIRS]   (BUILD_DIR: a RelWithDebInfo build, the default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
walker="$build/bin/kxwsnmp_bulkwalk"
if [ ! -x "$walker" ]; then
  echo "kxwsnmp_bulkwalk not found in $build/bin; build the target kxwsnmp_bulkwalk first" >&2
  exit 2
fi

work="$(mktemp -d)"
snmpd_pid=""
cleanup() {
  if [ -n "$snmpd_pid" ]; then kill "$snmpd_pid" 2>/dev/null || true; wait "$snmpd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Passphrases of the benchmark's own throw-away user, made fresh each run.
auth_pass="bench-auth-$RANDOM$RANDOM"
priv_pass="bench-priv-$RANDOM$RANDOM"
port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$port
rocommunity public 127.0.0.1
createUser benchuser SHA-256 $auth_pass AES $priv_pass
rouser benchuser priv
sysDescr KESTRIX benchmark snmpd
CONF
chmod 600 "$work/snmpd.conf"
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"
/usr/sbin/snmpd -f -Ln -C -c "$work/snmpd.conf" -p "$work/snmpd.pid" -M /nonexistent -m "" \
  >/dev/null 2>&1 &
snmpd_pid=$!
for _ in $(seq 50); do
  if snmpget -v1 -c public -m "" -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1; then break; fi
  sleep 0.1
done

# Both outputs pass the same filter that keeps one line per object (a value
# with a line break prints over two lines in the tool's output), so that
# --same-lines compares object counts and both sides pay for it alike.
root=1.3.6.1.2.1.25.6.3
tool="snmpbulkwalk -On -Oq -Cr20 -m '' -M /nonexistent"
keep="| grep '^\.'"
echo "== SNMPv2c GetBulk walk of hrSWInstalledTable"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --same-lines --name-a kxwsnmp --name-b snmpbulkwalk \
  --a "'$walker' -r 20 127.0.0.1:$port v2c public $root 2>/dev/null $keep" \
  --b "$tool -v2c -c public 127.0.0.1:$port .$root $keep"

echo "== SNMPv3 authPriv (SHA-256/AES) GetBulk walk of hrSWInstalledTable"
export KXW_AUTH_PASS="$auth_pass" KXW_PRIV_PASS="$priv_pass"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --same-lines --name-a kxwsnmp --name-b snmpbulkwalk \
  --a "'$walker' -r 20 127.0.0.1:$port v3 benchuser SHA-256 AES $root 2>/dev/null $keep" \
  --b "$tool -v3 -l authPriv -u benchuser -a SHA-256 -A \"\$KXW_AUTH_PASS\" -x AES -X \"\$KXW_PRIV_PASS\" 127.0.0.1:$port .$root $keep"
