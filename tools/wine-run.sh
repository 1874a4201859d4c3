#!/usr/bin/env bash
# Runs one Windows program under Wine: wine-run.sh WINE_DIR PROGRAM.exe [ARGS...]
# WINE_DIR holds the build folder's own prefix (made once, on first use) and, while a test
# session runs, the display of its Xvfb (see wine-session.sh). The exit code passes through.
set -euo pipefail
dir="$1"; shift
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh" "$dir"
"$here/wine-session.sh" prefix "$dir"
if [ -z "${DISPLAY:-}" ] && [ -f "$dir/display" ]; then
  export DISPLAY="$(cat "$dir/display")"
fi
exec "$WINELOADER" "$@"
