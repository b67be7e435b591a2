# The common start of the benchmarks that run agents (sourced, not run):
# a work folder and the background processes in `pids`, both gone at exit,
# and free_port. Call need_tools with the programs of $bin the run needs.

need_tools() { # TOOL... : each must be built in $bin
  local tool
  for tool in "$@"; do
    [ -x "$bin/$tool" ] || { echo "$tool not found in $bin; build the targets $*" >&2; exit 2; }
  done
}

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
