#!/usr/bin/env bash
# Replay benchmarks, in one run:
#  1. load: corvagentd started with a recording of OBJECTS objects (default
#     50,000) until it answers, then stopped; against the same agent without
#     the recording, in alternating pairs (bench/lib/pairs.py). Reports the
#     medians of each side's wall and CPU time: the recorded side must be
#     ready in under 2 s.
#  2. walk: `snmpbulkwalk -v2c` of the whole recording, against the same walk
#     of 10,002 table leaves that the agent serves of its own; reports the
#     wall time per object of the replay divided by the agent's own, per pair.
#
#   bench/corvagent/replay.sh [BUILD_DIR] [PAIRS] [OBJECTS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
pairs="${2:-9}"
objects="${3:-50000}"
bin="$build/bin"
. "$here/../lib/agent_bench.sh"
need_tools corvagentd corvagent_fill
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work"


# A recording shaped like a large interface table: 22 columns of every kind
# of value, as many rows as make OBJECTS objects, after a system group.
python3 - "$objects" >"$work/device.snmprec" <<'EOF'
import sys
n = int(sys.argv[1])
rows = max(1, (n - 3) // 22)
print("1.3.6.1.2.1.1.1.0|4|Recorded switch for the benchmark")
print("1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10")
print("1.3.6.1.2.1.1.3.0|67|123456789")
kinds = ["2|{i}", "4|port {i} uplink", "2|6", "2|1500", "66|1000000000", "4x|0012796{h:05x}", "2|1", "2|1",
         "67|{i}00", "65|{i}1234", "65|{i}", "65|0", "65|{i}7", "65|3", "65|{i}2", "65|{i}9", "65|0", "65|1",
         "65|{i}4", "66|0", "6|0.0", "70|1844674407370{i}"]
for c, kind in enumerate(kinds, 1):
    for i in range(1, rows + 1):
        print(f"1.3.6.1.2.1.2.2.1.{c}.{i}|" + kind.format(i=i, h=i))
EOF
count=$(wc -l <"$work/device.snmprec")
cat >"$work/replay.conf" <<CONF
read-community public
simulate device.snmprec
CONF
cat >"$work/plain.conf" <<CONF
read-community public
CONF

# run_agent CONF: starts the agent, waits until it answers sysUpTime.0, stops it.
cat >"$work/run_agent.sh" <<EOF
#!/usr/bin/env bash
set -e
port=\$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
dir=\$(mktemp -d "$work/run.XXXXXX")
"$bin/corvagentd" --foreground --config "\$1" --listen "127.0.0.1:\$port" --control "\$dir/c.sock" --state "\$dir/s.journal" 2>/dev/null &
pid=\$!
for _ in \$(seq 400); do
  snmpget -v1 -c public -m "" -M /nonexistent -t 0.05 -r 0 "127.0.0.1:\$port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && break
done
kill \$pid; wait \$pid || true
rm -rf "\$dir"
EOF
chmod +x "$work/run_agent.sh"
echo "load: a recording of $count objects ($(stat -c %s "$work/device.snmprec") bytes)"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a replay --name-b plain --json "$work/load.json" \
  --a "$work/run_agent.sh $work/replay.conf" --b "$work/run_agent.sh $work/plain.conf"
python3 - "$work/load.json" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
a, b = r["replay"], r["plain"]
print(f"load: start to first answer with the recording {a['wall_median']:.3f} s wall "
      f"[{a['wall_min']:.3f}..{a['wall_max']:.3f}], {a['cpu_median']:.3f} s CPU; without it "
      f"{b['wall_median']:.3f} s wall, {b['cpu_median']:.3f} s CPU (target: under 2 s)")
EOF

# --- walk ---------------------------------------------------------------
start_agent() {
  mkdir -p "$work/$1"
  agent_port=$(free_port)
  "$bin/corvagentd" --foreground --config "$2" --listen "127.0.0.1:$agent_port" --control "$work/$1/control.sock" \
    --state "$work/$1/state.journal" --module KESTRIX-KXBEEP-MIB 2>"$work/$1/log" &
  pids+=($!)
  for _ in $(seq 100); do
    snmpget -v1 -c public -m "" -M /nonexistent -t 0.2 -r 0 "127.0.0.1:$agent_port" 1.3.6.1.2.1.1.3.0 >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "agent $1 did not answer" >&2; exit 1
}
start_agent replay "$work/replay.conf"
replay_port=$agent_port
start_agent own "$work/plain.conf"
own_port=$agent_port
CORVAGENT_SOCKET="$work/own/control.sock" "$bin/corvagent_fill" 3334 8

replay_cmd="snmpbulkwalk -v2c -c public -On -m '' -M /nonexistent -Cr50 127.0.0.1:$replay_port .1"
own_cmd="snmpbulkwalk -v2c -c public -On -m '' -M /nonexistent -Cr50 127.0.0.1:$own_port 1.3.6.1.4.1.64999.99.1.9"
replay_n=$(bash -c "$replay_cmd" | grep -c '^\.' || true)
own_n=$(bash -c "$own_cmd" | grep -c '^\.' || true)
echo "walk: the replay serves $replay_n objects, the agent's own table $own_n"
python3 "$here/../lib/pairs.py" --pairs "$pairs" --name-a replay --name-b own --json "$work/walk.json" \
  --a "$replay_cmd" --b "$own_cmd"
python3 - "$work/walk.json" "$replay_n" "$own_n" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
rn, on = int(sys.argv[2]), int(sys.argv[3])
w = r["ratio"]
scale = on / rn
print(f"walk: replay {r['replay']['wall_median'] / rn * 1e6:.1f} us/object, the agent's own "
      f"{r['own']['wall_median'] / on * 1e6:.1f} us/object (wall medians); per object, median of pairs "
      f"{w['wall_median'] * scale:.2f} [{w['wall_min'] * scale:.2f}..{w['wall_max'] * scale:.2f}]")
EOF
