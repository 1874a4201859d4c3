#!/usr/bin/env bash
# The demo: the launcher installs a generated game from a local update server, then brings it up
# to date after a new version is published.
#
#   tools/demo.sh                  the headless Linux launcher (build/linux/vrn-launcher)
#   tools/demo.sh --wine           VRN_Launcher.exe (build/windows) under Wine, in an Xvfb display,
#                                  with a screenshot of its window after each run
#   tools/demo.sh --size-mb 30     a smaller game (default 300 MB); --seed S another game
#
# Steps: install missing Debian packages (tools/dev/ensure-deps.sh), build incrementally, generate
# version 1.0.0 of the game (tools/e2e/games.py), publish it with the development key
# (vrn-publish) into a folder that nginx serves on 127.0.0.1, let the launcher install it into
# Joc/ beside it, generate and publish 1.1.0 (files changed, added and dropped), let the launcher
# update, and start it once more with nothing new. Then a table: per run the exit code, the files
# fetched and deleted (the launcher's log), the bytes and requests served (nginx's access log),
# the time from the launcher's start to its result, and whether the game folder then equals the
# published game file for file (tools/dev/demo.py runs these steps, with the harness tools/e2e/e2e.py).
#
# Folders (environment): VRN_DEMO_BUILD (default build/linux), VRN_DEMO_WIN_BUILD (default
# build/windows; the demo keeps its own Wine prefix, display and wineserver in its wine-demo/, made
# on the first --wine run, so that it never disturbs a test run), VRN_DEMO_OUT (default build/demo,
# emptied at the start; everything else the demo makes stays there).
# Exit code 0 when every run ended with 0 and every check held, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

wine=0; size_mb=300; seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) wine=1 ;;
    --size-mb) size_mb="${2:?--size-mb needs a number}"; shift ;;
    --seed) seed="${2:?--seed needs a value}"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $1 (see tools/demo.sh --help)" >&2; exit 2 ;;
  esac
  shift
done

build="${VRN_DEMO_BUILD:-build/linux}"
win_build="${VRN_DEMO_WIN_BUILD:-build/windows}"
out="${VRN_DEMO_OUT:-build/demo}"
jobs="${VRN_JOBS:-2}"
started=$SECONDS

bash tools/dev/ensure-deps.sh
if [ "$wine" = 1 ] && ! { command -v xwd && command -v xwininfo; } >/dev/null; then
  bash tools/dev/install-deps.sh
  { command -v xwd && command -v xwininfo; } >/dev/null ||
    { echo "demo: --wine needs xwd and xwininfo (Debian: x11-apps, x11-utils)" >&2; exit 1; }
fi

# Emptied at each start, so only a folder that a demo made, or an empty one, is taken.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/.vrn-demo" ]; then
  echo "demo: $out holds other things; set VRN_DEMO_OUT to a new folder" >&2; exit 1
fi
[ ! -d "$out/nginx" ] || bash tools/servers/nginx.sh stop "$out/nginx" >/dev/null 2>&1 || true
rm -rf "$out"
mkdir -p "$out"
touch "$out/.vrn-demo"
out="$(cd "$out" && pwd)"

# One line per step, long texts folded under their start.
step() { printf '%-12s %s\n' "$1" "$2" | fold -s -w 110 | sed '2,$s/^/             /'; }
fail() { echo "demo: $*" >&2; exit 1; }

# ---- build -------------------------------------------------------------------------------------
build_preset() {  # PRESET FOLDER TARGET...
  local preset="$1" dir="$2" t0=$SECONDS; shift 2
  if ! { cmake --preset "$preset" -B "$dir" && cmake --build "$dir" -j "$jobs" --target "$@"; } \
      >"$out/build-$preset.txt" 2>&1; then
    tail -n 30 "$out/build-$preset.txt" >&2
    fail "the $preset build failed (all of it in $out/build-$preset.txt)"
  fi
  step build "$dir: $* ($((SECONDS - t0)) s)"
}
if [ "$wine" = 1 ]; then
  echo "VRN Launcher demo: VRN_Launcher.exe under Wine installs, then updates, a generated game served by nginx"
  build_preset linux "$build" vrn-publish
  build_preset windows "$win_build" VRN_Launcher
  launcher=("--launcher" "$win_build/VRN_Launcher.exe" "--wine" "$(cd "$win_build" && pwd)/wine-demo")
else
  echo "VRN Launcher demo: the headless Linux launcher installs, then updates, a generated game served by nginx"
  build_preset linux "$build" vrn-launcher vrn-publish
  launcher=("--launcher" "$build/vrn-launcher")
fi

# The runs and their table (tools/dev/demo.py).
exec python3 tools/dev/demo.py --out "$out" "${launcher[@]}" --publish-tool "$build/tools/vrn-publish/vrn-publish" \
  --size-mb "$size_mb" --seed "$seed" --before "$((SECONDS - started))"
