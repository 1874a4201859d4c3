#!/usr/bin/env bash
# nginx.sh start|stop DIR [ROOT [--dav]]: nginx as a plain static host for the tests.
#   start: (re)starts nginx on 127.0.0.1 at a free port, serving ROOT (default DIR/../root, which
#          is the test server's root when DIR is the test server's folder + /nginx). Everything
#          it writes stays in DIR: its configuration, pid, port, logs and temporary folders. It
#          returns once nginx answers. An nginx already running from DIR is stopped first.
#          --dav: ROOT is also writable over WebDAV (PUT, MKCOL, MOVE, DELETE, and PROPFIND from
#          the dav-ext module), as a web host that a publisher uploads to; a PUT's body goes to a
#          temporary file first and takes its name once whole.
#   stop:  stops it and removes the port file.
# No system service is involved: nginx runs with a configuration of our own, as the calling user
# (as root, its workers stay root too, so that they read whatever the tests wrote).
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$dir" ] || { echo "usage: nginx.sh start|stop DIR [ROOT [--dav]]" >&2; exit 2; }
nginx=/usr/sbin/nginx
# Debian's dpkg has it in /usr/sbin, which a user's PATH may leave out.
ssd="$(PATH="$PATH:/usr/sbin:/sbin" command -v start-stop-daemon)" ||
  { echo "nginx: start-stop-daemon is missing (package dpkg)" >&2; exit 1; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
root="${3:-$dir/../root}"
dav="${4:-}"

# nginx writes its own pid file. The process it names, only while it is nginx (a pid left from
# before a reboot may belong to anything): TERM, up to 5 s, then KILL.
stop() {
  "$ssd" --stop --quiet --oknodo --pidfile "$dir/nginx.pid" --exec "$nginx" --retry TERM/5/KILL/5
  rm -f "$dir/port" "$dir/nginx.pid"
}

free_port() {
  local python=/usr/bin/python3; [ -x "$python" ] || python=python3  # as in fault-server.sh
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

write_config() {  # PORT ROOT
  local user_line="" load_line="" dav_lines=""
  if [ "$dav" = --dav ]; then
    load_line="load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;"
    dav_lines="dav_methods PUT DELETE MKCOL COPY MOVE; dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path on; dav_access user:rw group:r all:r; client_max_body_size 0;"
  fi
  # "user" means something only to a master running as root; elsewhere nginx warns and ignores it.
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  cat > "$dir/nginx.conf" <<CONF
# Written by tools/servers/nginx.sh; remade at each start.
$load_line
$user_line
daemon on;
worker_processes 1;
pid "$dir/nginx.pid";
error_log "$dir/error.log" warn;
events { worker_connections 256; }
http {
  access_log "$dir/access.log";
  client_body_temp_path "$dir/tmp/body";
  proxy_temp_path "$dir/tmp/proxy";
  fastcgi_temp_path "$dir/tmp/fastcgi";
  uwsgi_temp_path "$dir/tmp/uwsgi";
  scgi_temp_path "$dir/tmp/scgi";
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$1;
    server_name localhost;
    root "$2";
    location / { $dav_lines }
  }
}
CONF
}

case "$cmd" in
  start)
    [ -x "$nginx" ] || { echo "nginx: $nginx is missing (tools/dev/install-deps.sh installs it)" >&2; exit 1; }
    if [ "$dav" = --dav ] && [ ! -f /usr/lib/nginx/modules/ngx_http_dav_ext_module.so ]; then
      echo "nginx: nginx's dav-ext module is missing (package libnginx-mod-http-dav-ext)" >&2; exit 1
    fi
    stop
    mkdir -p "$root" "$dir/tmp"
    root="$(cd "$root" && pwd)"
    # The free port may be taken between the check and nginx's bind: then try another.
    for _ in $(seq 1 10); do
      port="$(free_port)"
      write_config "$port" "$root"
      if "$nginx" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" </dev/null >"$dir/start.out" 2>&1; then
        for _ in $(seq 1 100); do
          if curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$port/"; then
            echo "$port" > "$dir/port.tmp" && mv "$dir/port.tmp" "$dir/port"
            echo "nginx on 127.0.0.1:$port (root $root)"
            exit 0
          fi
          sleep 0.05
        done
        break
      fi
      grep -q "Address already in use" "$dir/start.out" "$dir/error.log" 2>/dev/null || break
    done
    echo "nginx: nginx did not start; its output:" >&2
    cat "$dir/start.out" "$dir/error.log" >&2 2>/dev/null || true
    stop
    exit 1
    ;;
  stop)
    stop
    echo "nginx stopped"
    ;;
  *) echo "usage: nginx.sh start|stop DIR [ROOT [--dav]]" >&2; exit 2 ;;
esac
