#!/usr/bin/env bash
# The codec's BER writer against net-snmp's snmp_build: snmpcodec_encode
# encodes MESSAGES messages with one side per run; the two sides run in
# alternating pairs through bench/lib/pairs.py, each pair also running both
# with no messages, so that the report gives the encoding's own cost beside
# the whole process (target: below 1.0). Once for a GetNext response with one
# binding and once for a GetBulk response with 20.
#   bench/snmpcodec/run.sh [BUILD_DIR] [PAIRS] [MESSAGES]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
messages="${3:-4000000}"
bin="$build/bin/snmpcodec_encode"
[ -x "$bin" ] || { echo "build the target snmpcodec_encode first" >&2; exit 2; }
for kind in getnext getbulk; do
  n=$messages
  # A GetBulk response is some twenty times the work of a GetNext one.
  [ "$kind" = getbulk ] && n=$((messages / 10))
  echo "== $kind response, $n messages a run"
  python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a snmpcodec --name-b snmp_build \
    --a "'$bin' codec $kind $n" --b "'$bin' net-snmp $kind $n" \
    --a-base "'$bin' codec $kind 0" --b-base "'$bin' net-snmp $kind 0"
done
