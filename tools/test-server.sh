#!/usr/bin/env bash
# test-server.sh start|stop DIR: the tests' fault-injecting HTTP server (tools/test-server.py).
#   start: (re)starts it serving DIR/root on 127.0.0.1, with its request logs in DIR/log; returns
#          once it answers. DIR/port holds its port, DIR/refusing-port a port where connections
#          are refused, DIR/pid its process id. A server already running there is stopped first;
#          the logs start empty, since the new server's counters do too. DIR/root is kept.
#   stop:  stops it and removes the port files.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: test-server.sh start|stop DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
# Debian's own Python (tools/install-deps.sh) when there: a version manager's shim on PATH would
# add a quarter of a second to every start.
python=/usr/bin/python3; [ -x "$python" ] || python=python3
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

source "$here/pid-file.sh"
server_pattern() { printf 'test-server.py .*--state %s' "$(printf '%s' "$dir" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"; }

stop() {
  stop_running "$dir/pid" "$(server_pattern)"
  rm -f "$dir/pid" "$dir/port" "$dir/refusing-port"
}

case "$cmd" in
  start)
    stop
    rm -rf "$dir/log"
    mkdir -p "$dir/root" "$dir/log"
    # setsid and no inherited output: ctest waits for every holder of a test's output to exit.
    setsid "$python" "$here/test-server.py" --root "$dir/root" --log "$dir/log" --state "$dir" \
      </dev/null >"$dir/server.out" 2>&1 &
    for _ in $(seq 1 200); do
      if [ -f "$dir/port" ]; then
        port="$(cat "$dir/port")"
        # Any HTTP answer will do: "/" is not a valid scenario and gets 400.
        if curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/"; then
          echo "test server on 127.0.0.1:$port (root $dir/root)"
          exit 0
        fi
      fi
      kill -0 $! 2>/dev/null || break
      sleep 0.05
    done
    echo "test-server: did not start; its output:" >&2
    cat "$dir/server.out" >&2 || true
    stop
    exit 1
    ;;
  stop)
    stop
    echo "test server stopped"
    ;;
  *) echo "usage: test-server.sh start|stop DIR" >&2; exit 2 ;;
esac
