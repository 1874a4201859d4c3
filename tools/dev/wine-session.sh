#!/usr/bin/env bash
# wine-session.sh prefix|start|stop WINE_DIR [SERVER_DIR]
#   prefix: make the Wine prefix of this build folder once (fonts included).
#   start:  prefix, then an Xvfb display and one wineserver kept alive for the test run, so
#           that each program starts warm (0.05 s instead of 0.5-2.7 s); with SERVER_DIR, also
#           the tests' HTTP servers there (tools/servers/servers.sh), so that one fixture holds all.
#   stop:   end the wineserver and the display, and the HTTP servers of SERVER_DIR.
set -euo pipefail
cmd="$1"; dir="$2"; server_dir="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
source "$here/wine-env.sh" "$dir"

make_prefix() {
  [ -f "$WINEPREFIX/.vrn-ready" ] && return 0
  exec 9>"$dir/prefix.lock"
  flock 9
  [ -f "$WINEPREFIX/.vrn-ready" ] && return 0
  rm -rf "$WINEPREFIX"; mkdir -p "$XDG_CACHE_HOME"
  DISPLAY= "$WINELOADER" wineboot -i >/dev/null 2>&1 || true
  "$WINESERVER" -w || true
  [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wine-session: wineboot failed" >&2; exit 1; }
  # Fonts: Wine's own Tahoma and MS Sans Serif, and "Segoe UI" resolving to DejaVu Sans.
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/ms_sans_serif.ttf \
     "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  "$WINELOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ \
     /d 'DejaVu Sans' /f >/dev/null 2>&1 || true
  "$WINESERVER" -w || true
  touch "$WINEPREFIX/.vrn-ready"
}

case "$cmd" in
  prefix) make_prefix ;;
  start)
    make_prefix
    # A display left by an earlier run that ended without "stop" is reused only while it lives.
    if [ -f "$dir/display" ] && ! kill -0 "$(cat "$dir/xvfb.pid" 2>/dev/null || echo 0)" 2>/dev/null; then
      rm -f "$dir/display" "$dir/xvfb.pid"
    fi
    if [ ! -f "$dir/display" ]; then
      # Xvfb picks a free display itself and writes its number to fd 3 once it takes connections;
      # the pipe ends empty when it could not start. exec: $! is then Xvfb's own pid.
      exec 7< <(exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>&1 </dev/null >/dev/null 2>&1 9>&-)
      pid=$!
      n=""
      read -r -t 60 n <&7 || true
      exec 7<&-
      if [[ "$n" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
        echo "$pid" > "$dir/xvfb.pid"; echo ":$n" > "$dir/display"
      else
        kill "$pid" 2>/dev/null || true
        echo "wine-session: Xvfb did not start" >&2
      fi
    fi
    [ -f "$dir/display" ] && export DISPLAY="$(cat "$dir/display")"
    # Every helper must let go of our output, or ctest waits for them to exit.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # already running is fine
    "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 || true
    # The servers outlive this script: they must not inherit the prefix lock (fd 9) either.
    [ -z "$server_dir" ] || bash "$here/../servers/servers.sh" start "$server_dir" 9>&-
    echo "wine session ready (prefix $WINEPREFIX, display ${DISPLAY:-none})"
    ;;
  stop)
    "$WINESERVER" -k 2>/dev/null || true
    if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
    rm -f "$dir/xvfb.pid" "$dir/display"
    [ -z "$server_dir" ] || bash "$here/../servers/servers.sh" stop "$server_dir"
    echo "wine session stopped"
    ;;
  *) echo "usage: wine-session.sh prefix|start|stop WINE_DIR [SERVER_DIR]" >&2; exit 2 ;;
esac
