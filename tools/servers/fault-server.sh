#!/usr/bin/env bash
# fault-server.sh start|stop DIR: the tests' fault-injecting HTTP server (tools/servers/fault-server.py).
#   start: (re)starts it serving DIR/root on 127.0.0.1, with its request logs in DIR/log; returns
#          once it answers. DIR/port holds its port, DIR/refusing-port a port where connections
#          are refused, DIR/pid its process id. A server already running there is stopped first;
#          the logs start empty, since the new server's counters do too. DIR/root is kept.
#   stop:  stops it and removes the port files.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: fault-server.sh start|stop DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
# Debian's own Python (tools/dev/install-deps.sh) when there: a version manager's shim on PATH would
# add a quarter of a second to every start. Elsewhere the interpreter that python3 leads to, by
# its own name, since the stop recognises the server by its program.
python=/usr/bin/python3
[ -x "$python" ] || python="$(python3 -c 'import sys; print(sys.executable)')"
# Debian's dpkg has it in /usr/sbin, which a user's PATH may leave out.
ssd="$(PATH="$PATH:/usr/sbin:/sbin" command -v start-stop-daemon)" ||
  { echo "test-server: start-stop-daemon is missing (package dpkg)" >&2; exit 1; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

# The pid file's process, only while it is that Python (a pid left from before a reboot may
# belong to anything): TERM, up to 5 s, then KILL.
stop() {
  "$ssd" --stop --quiet --oknodo --pidfile "$dir/pid" --exec "$python" --retry TERM/5/KILL/5
  rm -f "$dir/pid" "$dir/port" "$dir/refusing-port"
}

case "$cmd" in
  start)
    stop
    rm -rf "$dir/log"
    mkdir -p "$dir/root" "$dir/log"
    # In a session of its own, holding none of our descriptors: ctest waits for every holder of a
    # test's output to exit. The pid file is written before the server starts (the server writes
    # the same pid there once it listens), so that a stop finds a server that never got that far.
    rm -f "$dir/server.out"
    "$ssd" --start --quiet --background --make-pidfile --pidfile "$dir/pid" --output "$dir/server.out" \
      --startas "$python" -- "$here/fault-server.py" --root "$dir/root" --log "$dir/log" --state "$dir"
    for _ in $(seq 1 200); do
      if [ -f "$dir/port" ]; then
        port="$(cat "$dir/port")"
        # Any HTTP answer will do: "/" is not a valid scenario and gets 400.
        if curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/"; then
          echo "test server on 127.0.0.1:$port (root $dir/root)"
          exit 0
        fi
      fi
      # The pid alone: the process may not have become Python yet.
      "$ssd" --status --pidfile "$dir/pid" || break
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
  *) echo "usage: fault-server.sh start|stop DIR" >&2; exit 2 ;;
esac
