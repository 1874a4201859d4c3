#!/usr/bin/env bash
# servers.sh start|stop DIR: both HTTP servers of the tests over one folder of files.
#   DIR/root        what both serve; each test puts its files in a folder of its own there
#   DIR/port, DIR/log, DIR/refusing-port
#                   the fault-injecting test server (tools/servers/fault-server.sh)
#   DIR/nginx/port  nginx as a plain static host of the same DIR/root (tools/servers/nginx.sh)
# The test programs learn DIR at build time (VRN_TEST_SERVER_DIR) and read the ports from it.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
case "$cmd" in
  start)
    bash "$here/fault-server.sh" start "$dir"
    bash "$here/nginx.sh" start "$dir/nginx" "$dir/root"
    ;;
  stop)
    rc=0
    bash "$here/nginx.sh" stop "$dir/nginx" || rc=1
    bash "$here/fault-server.sh" stop "$dir" || rc=1
    exit $rc
    ;;
  *) echo "usage: servers.sh start|stop DIR" >&2; exit 2 ;;
esac
