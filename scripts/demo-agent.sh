# Sourced by demo.sh and screenshot.sh: runs the bundled agent on loopback
# for the length of one script, with its files in a folder of its own.
# Needs $build (the build folder) and $work (a private temporary folder).

agent_pid=""

# A UDP port on loopback that nothing is bound to right now.
free_udp_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

udp_port_unused() {
  ! ss -Hlun "sport = :$1" 2>/dev/null | grep -q .
}

# start_agent PORT COMMUNITY CONTACT LOCATION: serves the sample module on
# 127.0.0.1:PORT. The community goes into a private file, not onto a command
# line where the process list would show it.
start_agent() {
  local port=$1 community=$2 contact=$3 location=$4
  (umask 077; cat >"$work/corvagentd.conf") <<CONF
listen 127.0.0.1:$port
control $work/control.sock
state $work/state.journal
module KESTRIX-KXBEEP-MIB
read-community $community
sys-contact $contact
sys-location $location
CONF
  "$build/bin/corvagentd" --config "$work/corvagentd.conf" --foreground >"$work/agent.log" 2>&1 &
  agent_pid=$!
  for _ in $(seq 1 100); do
    grep -q "serving SNMP" "$work/agent.log" 2>/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the agent did not start:" >&2
  cat "$work/agent.log" >&2
  return 1
}

stop_agent() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  agent_pid=""
}
