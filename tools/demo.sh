#!/usr/bin/env bash
# The demo: the launcher installs a generated game from a local update server, then brings it up
# to date after a new version is published.
#
#   tools/demo.sh                  the headless Linux launcher (build/linux/vrn-launcher)
#   tools/demo.sh --wine           VRN_Launcher.exe (build/windows) under Wine, in an Xvfb display,
#                                  with a screenshot of its window after each run
#   tools/demo.sh --size-mb 30     a smaller game (default 300 MB); --seed S another game
#
# Steps: install missing Debian packages (tools/ensure-deps.sh), build incrementally, generate
# version 1.0.0 of the game (tools/make-demo-game.py), publish it with the development key
# (vrn-publish) into a folder that nginx serves on 127.0.0.1, let the launcher install it into
# Joc/ beside it, generate and publish 1.1.0 (files changed, added and dropped), let the launcher
# update, and start it once more with nothing new. Then a table: per run the exit code, the files
# fetched and deleted (the launcher's log), the bytes and requests served (nginx's access log),
# the time from the launcher's start to its result, and whether the game folder then equals the
# published game file for file.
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

bash tools/ensure-deps.sh
if [ "$wine" = 1 ] && ! { command -v xwd && command -v xwininfo; } >/dev/null; then
  bash tools/install-deps.sh
  { command -v xwd && command -v xwininfo; } >/dev/null ||
    { echo "demo: --wine needs xwd and xwininfo (Debian: x11-apps, x11-utils)" >&2; exit 1; }
fi

# Emptied at each start, so only a folder that a demo made, or an empty one, is taken.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/.vrn-demo" ]; then
  echo "demo: $out holds other things; set VRN_DEMO_OUT to a new folder" >&2; exit 1
fi
[ ! -d "$out/nginx" ] || bash tools/nginx-test.sh stop "$out/nginx" >/dev/null 2>&1 || true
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
  launcher_exe="$win_build/VRN_Launcher.exe"
else
  echo "VRN Launcher demo: the headless Linux launcher installs, then updates, a generated game served by nginx"
  build_preset linux "$build" vrn-launcher vrn-publish
  launcher_exe="$build/vrn-launcher"
fi
tool="$build/tools/vrn-publish/vrn-publish"

# The launcher's folder holds only the launcher; it installs the game into Joc/ beside itself.
mkdir -p "$out/VRN" "$out/state"
cp "$launcher_exe" "$out/VRN/"
launcher="$out/VRN/$(basename "$launcher_exe")"

# ---- game and publications ---------------------------------------------------------------------
make_game() {  # VERSION_NUMBER LABEL
  local t0=$SECONDS line
  line="$(python3 tools/make-demo-game.py "$out/game" --version "$1" --size-mb "$size_mb" --seed "$seed")"
  step "game $2" "$line, $((SECONDS - t0)) s"
}
publish() {  # VERSION ANNOUNCEMENT
  local line
  line="$("$tool" publish --game "$out/game" --launcher "$launcher" --version "$1" \
    --key keys/development-only/dev-key-1.pem --out "$out/server" --level 3 --announcement "$2" 2>&1)" ||
    { echo "$line" >&2; fail "publishing $1 failed"; }
  step publish "${line#published }"
  line="$("$tool" verify "$out/server" --pub keys/development-only/dev-key-1.pub.pem 2>&1)" ||
    { echo "$line" >&2; fail "the publication of $1 does not verify"; }
  step verify "$line"
}

# ---- the update server -------------------------------------------------------------------------
cleanup() {
  bash tools/nginx-test.sh stop "$out/nginx" >/dev/null 2>&1 || true
  [ -z "${wine_dir:-}" ] || bash tools/wine-session.sh stop "$wine_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# ---- one run: its figures ----------------------------------------------------------------------
rows=()
failed=()  # the checks that did not hold, for the last lines

# Whether the game folder holds exactly the published game: the same paths, the same bytes. The
# launcher's own files at the top of Joc/ are not part of the game.
same_as_published() {
  python3 - "$out/game" "$out/VRN/Joc" <<'PY'
import filecmp, os, sys
own = {"vrn_instalat.txt", "vrn_instalat.sig", "vrn_cache.txt"}
def files(top):
    found = set()
    for root, _, names in os.walk(top):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), top).replace(os.sep, "/")
            if rel not in own:
                found.add(rel)
    return found
game, installed = files(sys.argv[1]), files(sys.argv[2])
problems = [f"missing {p}" for p in sorted(game - installed)] + [f"extra {p}" for p in sorted(installed - game)]
problems += [f"differs {p}" for p in sorted(game & installed)
             if not filecmp.cmp(os.path.join(sys.argv[1], p), os.path.join(sys.argv[2], p), shallow=False)]
if problems:
    print(f"NO ({len(problems)}: " + ", ".join(problems[:3]) + (", ..." if len(problems) > 3 else "") + ")")
    sys.exit(1)
print(f"yes ({len(game)} files)")
PY
}

# Adds the table row of run N from its launcher log, the access log lines it caused and its code.
record_run() {  # N LABEL EXIT_CODE LOG ACCESS_LINES_BEFORE
  local n="$1" label="$2" code="$3" log="$4" before="$5" fetched deleted served requests odd seconds same
  fetched="$(sed -n 's/.*verificare: [0-9]* fisiere, \([0-9]*\) de adus.*/\1/p' "$log" | tail -n 1)"
  deleted="$(grep -c 'sters (nu mai e in manifest)' "$log" || true)"
  # nginx's default (combined) format: ... "GET /path HTTP/1.1" STATUS BYTES "referer" "agent".
  read -r served requests odd < <(tail -n +"$((before + 1))" "$out/nginx/access.log" |
    awk -F'"' '{ split($3, a, " "); bytes += a[2]; n++; if (a[1] !~ /^2/) odd++ }
               END { printf "%.1f %d %d\n", bytes / 1e6, n, odd }')
  # From the start line to the run's result, by the log's own clock (HH:MM:SS.mmm).
  seconds="$(awk '{ split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3] }
                  NR == 1 { first = s } /actualizare: cod/ { last = s }
                  END { d = last - first; if (d < 0) d += 86400; if (last == "") print "?"; else printf "%.1f", d }' "$log")"
  same="$(same_as_published)" || failed+=("run $n: Joc/ is not the published game")
  [ "$code" = 0 ] || failed+=("run $n: exit code $code")
  [ "$odd" = 0 ] || requests="$requests ($odd not 2xx)"
  rows+=("$(printf '%-3s %-24s %4s %8s %8s %9s MB %9s %7s s   %s' "$n" "$label" "$code" "${fetched:-?}" "$deleted" \
    "$served" "$requests" "$seconds" "$same")")
  step "run $n" "$label: exit $code, $(tail -n 1 "$out/run$n.txt" 2>/dev/null || true)"
}

access_lines() { wc -l < "$out/nginx/access.log"; }

# ---- the Linux launcher ------------------------------------------------------------------------
run_linux() {  # N LABEL
  local before code
  before="$(access_lines)"
  set +e
  XDG_STATE_HOME="$out/state" XDG_RUNTIME_DIR="$out/state" XDG_CONFIG_HOME="$out/state" \
    "$launcher" --sursa "$source" 2>"$out/run$1.txt"
  code=$?
  set -e
  sleep 0.2  # nginx logs a request once its answer is sent
  cp "$out/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log" "$out/run$1.log" 2>/dev/null ||
    fail "run $1: the launcher wrote no log (exit code $code; its output in $out/run$1.txt)"
  record_run "$1" "$2" "$code" "$out/run$1.log" "$before"
}

# ---- the Windows launcher under Wine -----------------------------------------------------------
# The window stays open after an update run (the player may press Play); --auto would close it,
# but also start it minimised. So: start it as a player would (--aici for the first start, where
# there is no Joc/ yet and the install screen would ask for a folder), wait for the run's result
# in its log, take the screenshot, then close the window as its close box does (WM_CLOSE).
wine_log_dir() { ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/TheEmbersOfTavolen/Launcher 2>/dev/null | head -n 1 || true; }

run_wine() {  # N LABEL ARGS...
  local n="$1" label="$2" before pid code log logdir waited=0 winid
  shift 2
  before="$(access_lines)"
  logdir="$(wine_log_dir)"
  [ -z "$logdir" ] || rm -f "$logdir/VRN_Launcher.log"
  bash tools/wine-run.sh "$wine_dir" "$launcher" "$@" --sursa "$source" >"$out/run$n.txt" 2>&1 &
  pid=$!
  while :; do
    logdir="$(wine_log_dir)"
    log="$logdir/VRN_Launcher.log"
    [ -n "$logdir" ] && grep -qa 'actualizare: cod' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    [ "$waited" -lt 6000 ] || { kill "$pid" 2>/dev/null; fail "run $n: no result after 10 minutes"; }
    sleep 0.1; waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    sleep 0.5  # the window repaints within a timer tick of the result
    winid="$(xwininfo -display "$DISPLAY" -root -tree | awk '/Embers of Tavolen/ && / [0-9]+x[0-9]+\+/ { print $1; exit }')"
    if [ -n "$winid" ] && xwd -silent -display "$DISPLAY" -id "$winid" -out "$out/run$n.xwd" 2>>"$out/run$n.txt"; then
      shot "$out/run$n.xwd" "$out/VRN_Launcher-run$n.png" || failed+=("run $n: the window shows no launcher screen")
      rm -f "$out/run$n.xwd"
    else
      step screenshot "NO: the launcher's window was not found on $DISPLAY"
      failed+=("run $n: no window to take a screenshot of")
    fi
    bash tools/wine-run.sh "$wine_dir" taskkill /im VRN_Launcher.exe >/dev/null 2>&1 || true
  fi
  # The closed window ends the process; give it 30 s.
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill "$pid" 2>/dev/null || true; fail "run $n: the launcher did not end after its window was closed"; }
  set +e; wait "$pid"; code=$?; set -e
  sleep 0.2
  [ -f "$log" ] || fail "run $n: the launcher wrote no log (exit code $code; its output in $out/run$n.txt)"
  cp "$log" "$out/run$n.log"
  # The last status text, for the line under the step (the Windows launcher has no console).
  sed -n 's/^[0-9:.]* \[stare\] //p' "$out/run$n.log" | tail -n 1 >>"$out/run$n.txt"
  record_run "$n" "$label" "$code" "$out/run$n.log" "$before"
}

# Converts an xwd dump (TrueColor, 24 or 32 bits per pixel) into a PNG and says whether it shows
# the launcher screen: the scene, the logo and the anti-aliased interface give thousands of
# colours, a blank or flat-painted window a handful.
shot() {  # XWD PNG
  local line
  if line="$(python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header_size, fmt, depth, width, height = h[0], h[2], h[3], h[4], h[5]
byte_order, bpp, bpl, ncolors = h[7], h[11], h[12], h[19]
masks = h[14:17]
if fmt != 2 or bpp not in (24, 32):
    sys.exit(f"unexpected xwd image (format {fmt}, {bpp} bits per pixel)")
pixels = data[header_size + 12 * ncolors:]
shifts = [(m & -m).bit_length() - 1 for m in masks]
step, order = bpp // 8, "little" if byte_order == 0 else "big"
rows, counts = [], {}
for y in range(height):
    line = pixels[y * bpl:y * bpl + width * step]
    row = bytearray([0])  # filter type 0
    for x in range(0, len(line), step):
        v = int.from_bytes(line[x:x + step], order)
        rgb = bytes((v & m) >> s for m, s in zip(masks, shifts))
        row += rgb
        counts[rgb] = counts.get(rgb, 0) + 1
    rows.append(bytes(row))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
with open(sys.argv[2], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
top, share = max(counts.items(), key=lambda kv: kv[1])
desc = f"{width}x{height}, {len(counts)} colour{'s' if len(counts) > 1 else ''}, most common #{top.hex()} on {100 * share / (width * height):.0f} %"
if len(counts) < 1000:
    print(f"not the launcher screen: {desc}")
    sys.exit(1)
print(desc)
PY
  )"; then
    step screenshot "${2#"$root"/}: $line"
  else
    step screenshot "${2#"$root"/}: $line"
    return 1
  fi
}

# ---- the demo ----------------------------------------------------------------------------------
make_game 1 1.0.0
publish 1.0.0 "Bine ați venit în Tavolen!"
bash tools/nginx-test.sh start "$out/nginx" "$out/server" >/dev/null
source="http://127.0.0.1:$(cat "$out/nginx/port")/"
step server "nginx at $source serving ${out#"$root"/}/server"

if [ "$wine" = 1 ]; then
  wine_dir="$(cd "$win_build" && pwd)/wine-demo"
  t0=$SECONDS
  bash tools/wine-session.sh start "$wine_dir" >/dev/null
  DISPLAY="$(cat "$wine_dir/display")"; export DISPLAY
  source tools/wine-env.sh "$wine_dir"
  step wine "prefix ${wine_dir#"$root"/}/prefix, display $DISPLAY ($((SECONDS - t0)) s)"
  run_wine 1 "install 1.0.0" --aici
else
  run_linux 1 "install 1.0.0"
fi

make_game 2 1.1.0
publish 1.1.0 "Versiunea 1.1.0 e aici."
if [ "$wine" = 1 ]; then
  run_wine 2 "update to 1.1.0"
  run_wine 3 "start again, nothing new"
else
  run_linux 2 "update to 1.1.0"
  run_linux 3 "start again, nothing new"
fi

echo
printf '%-3s %-24s %4s %8s %8s %12s %9s %9s   %s\n' run "" exit fetched deleted downloaded requests time "Joc/ = published game"
printf '%s\n' "${rows[@]}"
echo
echo "fetched and deleted: files, from the launcher's log; downloaded and requests: nginx's access log;"
echo "time: from the launcher's start to its result. Logs, outputs and the game: ${out#"$root"/}/ ($((SECONDS - started)) s in all)"
[ ${#failed[@]} = 0 ] || { printf 'FAILED: %s\n' "${failed[@]}"; exit 1; }
