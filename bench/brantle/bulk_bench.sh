#!/usr/bin/env bash
# A GetBulk walk through the real window (offscreen, SNMPv2c) against
# `snmpbulkwalk -v2c` of the same agent and table: corvagentd holding about
# OBJECTS leaves (10,000 and 100,000 by default), max-repetitions 20 on both
# sides. The two run in alternating pairs through bench/lib/pairs.py, which
# reports the median CPU (user+sys) and wall ratios with their spread and the
# machine's load (target: CPU ratio <= 1.2). The window's side is a whole
# run of the program (start, contact, walk, save of the results, exit).
# Each pair also runs both sides on one object (sysDescr), and the report
# gives each side's cost beyond that run: the walk's own cost, with the
# start-up and exit of each program left out alike.
#
# With VERSION=3 both sides speak SNMPv3 authPriv (SHA-256/AES) instead, to
# the same corvagentd, whose user (a v3-user line with fresh passphrases) is
# made for the run.
#
# With FLOOR=1 the same snmpbulkwalk runs are also paired with `min_window
# --paint-only`, a Qt window that only shows, paints once and ends: the least
# any window program costs, against the whole of the peer's walk.
#
#   [VERSION=2c|3] [FLOOR=1] bench/brantle/bulk_bench.sh [BUILD_DIR] [PAIRS] [OBJECTS...]
set -euo pipefail
version=${VERSION:-2c}
case "$version" in 2c | 3) ;; *) echo "VERSION must be 2c or 3" >&2; exit 2 ;; esac

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
shift 2 2>/dev/null || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
bin="$build/bin"
tools=(brantle corvagentd corvagent_fill)
[ "${FLOOR:-0}" = 1 ] && tools+=(min_window)
. "$here/../lib/agent_bench.sh"
need_tools "${tools[@]}"
command -v snmpbulkwalk >/dev/null || { echo "snmpbulkwalk not installed (scripts/install-deps.sh)" >&2; exit 2; }

export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" BRANTLE_COMMUNITY=public
# Traps are not part of this run; keep the library off the system's port.
export KXWSNMP_TRAP_PORT=0
mkdir -p "$XDG_CONFIG_HOME"
table=1.3.6.1.4.1.64999.99.1.9

for objects in "${sizes[@]}"; do
  dir="$work/$objects"
  mkdir -p "$dir"
  port=$(free_port)
  : >"$dir/corvagentd.conf"
  chmod 600 "$dir/corvagentd.conf"
  if [ "$version" = 3 ]; then
    # Passphrases of a throw-away user; they reach the tools through the
    # environment (brantle reads them only from there).
    export BRANTLE_V3_AUTH_PASSPHRASE="bench-auth-$RANDOM$RANDOM" BRANTLE_V3_PRIV_PASSPHRASE="bench-priv-$RANDOM$RANDOM"
    echo "v3-user benchuser SHA-256 $BRANTLE_V3_AUTH_PASSPHRASE AES $BRANTLE_V3_PRIV_PASSPHRASE read" >"$dir/corvagentd.conf"
  fi
  "$bin/corvagentd" --config "$dir/corvagentd.conf" --foreground --listen "127.0.0.1:$port" --control "$dir/control.sock" \
    --state "$dir/state.journal" --module KESTRIX-KXBEEP-MIB --read-community public 2>"$dir/log" &
  pids+=($!)
  for _ in $(seq 100); do
    snmpget -v1 -c public -m "" -M /nonexistent -t 0.2 -r 0 "127.0.0.1:$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  # Three readable columns a row.
  CORVAGENT_SOCKET="$dir/control.sock" "$bin/corvagent_fill" $(((objects + 2) / 3)) 8 >/dev/null

  target="127.0.0.1:$port"
  ours_v=(--snmp-version 2c)
  theirs_v="-v2c -c public"
  if [ "$version" = 3 ]; then
    ours_v=(--snmp-version 3 --v3-user benchuser --v3-level authPriv --v3-auth SHA-256 --v3-priv AES)
    theirs_v="-v3 -l authPriv -u benchuser -a SHA-256 -A \"\$BRANTLE_V3_AUTH_PASSPHRASE\" -x AES -X \"\$BRANTLE_V3_PRIV_PASSPHRASE\""
  fi

  # The walk's lines are the pane's lines between its start and end lines
  # (from the pane's top once a full pane has shed its start line),
  # snmpbulkwalk's its bindings (not its line for the end of the agent's
  # view, where the window ends without a line): one line an object on both
  # sides. They are counted apart; the timed runs stream their output
  # through the same filter on both sides, since one keeping every line in
  # memory would cost the window's side alone up to a tenth of a second per
  # 100,000 lines. The pane keeps its last 2,000,000 characters only, so
  # beyond that both last lines are shown instead of a count.
  run_ours="'$bin/brantle' --agent $target ${ours_v[*]} --max-repetitions 20 --query $table --save-results /dev/stdout"
  walk_lines='/^\*\*\*\*\* SNMP BROWSE END/{exit} {l[n++]=$0} /^\*\*\*\*\* SNMP BROWSE START/{n=0} END{for(i=0;i<n;i++)print l[i]}'
  stream='/^\*\*\*\*\* SNMP BROWSE END/{exit} / = No more variables left in this MIB View/{next} f; /^\*\*\*\*\* SNMP BROWSE START/{f=1}'
  ours="$run_ours | awk '$stream'"
  theirs="snmpbulkwalk $theirs_v -Cr20 -On -m '' -M /nonexistent $target $table | awk 'BEGIN{f=1} $stream'"
  n_ours=$(bash -c "$run_ours" | awk "$walk_lines" | wc -l)
  n_theirs=$(bash -c "$theirs" | wc -l)
  echo "== $objects objects, SNMPv$version: the window's walk wrote $n_ours lines (its last ones kept), snmpbulkwalk $n_theirs"
  same=()
  if [ "$n_theirs" -le 30000 ]; then
    [ "$n_ours" = "$n_theirs" ] || { echo "the two walks differ in size" >&2; exit 1; }
    same=(--same-lines)
  else
    echo "   last lines: $(bash -c "$run_ours" | awk "$walk_lines" | tail -1) | $(bash -c "$theirs" | tail -1)"
  fi
  one=1.3.6.1.2.1.1.1
  python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a brantle --name-b snmpbulkwalk "${same[@]}" \
    --a "$ours" --b "$theirs" --a-base "${ours//$table/$one}" --b-base "${theirs//$table/$one}"
  if [ "${FLOOR:-0}" = 1 ]; then
    echo "-- the floor: a Qt window that only shows, paints once and ends, against the same walk"
    python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a min_window --name-b snmpbulkwalk \
      --a "'$bin/min_window' --paint-only 2>/dev/null" --b "$theirs"
  fi
  kill "${pids[-1]}" 2>/dev/null || true
done
