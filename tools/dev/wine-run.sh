#!/usr/bin/env bash
# Runs one Windows program under Wine: wine-run.sh [--retry-silent-start] WINE_DIR PROGRAM.exe [ARGS...]
# WINE_DIR holds the build folder's own prefix (made once, on first use) and, while a test
# session runs, the display of its Xvfb (see wine-session.sh). The exit code passes through, and
# so do the program's standard input, output and error, as it writes them.
#
# Now and then Wine lets a program die at start, before any of its code runs: no output at all,
# a non-zero exit after about 0.07 s (seen once in several full test runs). With
# --retry-silent-start (given for the test programs, which always print before anything else)
# exactly that case is run once more; each such retry is reported on standard error and appended
# to WINE_DIR/early-exit-retries.log, which tools/test.sh counts. Every other failure is the
# program's own and passes through as it is. Without the option nothing is run twice: a program
# that prints nothing (the launcher) cannot be told from one that died at start.
#
# VRN_WINE_LOADER replaces the program that loads the Windows program (Wine's loader), and
# VRN_WINE_EARLY_EXIT_MS the bound below: the wrapper's own test (tools/dev/wine-run-test.sh)
# drives it with stand-in loaders.
set -euo pipefail
retry_silent_start=0
if [ "${1:-}" = --retry-silent-start ]; then retry_silent_start=1; shift; fi
dir="$1"; shift
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine-env.sh" "$dir"
"$here/wine-session.sh" prefix "$dir"
if [ -z "${DISPLAY:-}" ] && [ -f "$dir/display" ]; then
  export DISPLAY="$(cat "$dir/display")"
fi
loader="${VRN_WINE_LOADER:-$WINELOADER}"
# Without the option the program is simply run: nothing to watch.
[ "$retry_silent_start" = 1 ] || exec "$loader" "$@"
# 1 s: a warm start in the test session takes about 0.05 s and the death seen came at 0.07 s,
# well inside; a test program that ran at all has printed by then (GoogleTest's banner comes
# first). A death during a cold start (0.5-2.7 s, without a session) may come later and then
# stays a failure: the bound errs on the side of failing, never of hiding.
early_us=$(( ${VRN_WINE_EARLY_EXIT_MS:-1000} * 1000 ))
retry_log="$dir/early-exit-retries.log"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vrn-wine-run.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/out" "$tmp/err"

# Copies its input to its output as it comes, and keeps the first byte in the file MARK too, so
# that MARK is empty exactly when the input was. dd reads that one byte alone, leaving the rest
# to cat.
pass_on() {  # pass_on MARK
  dd bs=1 count=1 status=none > "$1"
  cat "$1"
  exec cat
}

child=""
signalled=0  # a signal came during the current wait
stopping=0   # a signal came at all: the program's end is wanted, not another try
last_signal=""
forward() {  # a stop meant for the program (ctest, demo.sh) reaches it, not only this wrapper
  signalled=1; stopping=1; last_signal="$1"
  [ -z "$child" ] || kill -s "$1" "$child" 2>/dev/null || true
}
for sig in TERM INT HUP; do trap "forward $sig" "$sig"; done

# Runs the program once; sets rc, elapsed_us and silent (1: neither output nor error had a byte).
run_once() {
  local started out_pid err_pid status
  pass_on "$tmp/out.first" < "$tmp/out" &
  out_pid=$!
  pass_on "$tmp/err.first" < "$tmp/err" >&2 &
  err_pid=$!
  started="${EPOCHREALTIME//[!0-9]/}"
  # In the background so that a stop can be forwarded; standard input named, since a background
  # command would otherwise read /dev/null (which it gets only when this wrapper has none).
  if { : <&0; } 2>/dev/null; then
    "$loader" "$@" <&0 > "$tmp/out" 2> "$tmp/err" &
  else
    "$loader" "$@" < /dev/null > "$tmp/out" 2> "$tmp/err" &
  fi
  child=$!
  # A signal that came between the start and the line above found no program to pass it to.
  [ "$stopping" = 0 ] || kill -s "$last_signal" "$child" 2>/dev/null || true
  status=0
  wait "$child" || status=$?
  # A trapped signal ends the wait early, with the program still running: wait for its own end.
  while [ "$signalled" = 1 ]; do
    signalled=0
    local again=0
    wait "$child" 2>/dev/null || again=$?
    [ "$again" = 127 ] || status=$again
  done
  elapsed_us=$(( ${EPOCHREALTIME//[!0-9]/} - started ))
  child=""
  rc=$status
  # Everything the program wrote is passed on before this wrapper ends (the copies end when the
  # last writer, the program or a helper that kept its output, lets go).
  wait "$out_pid" "$err_pid" || true
  silent=0
  [ -s "$tmp/out.first" ] || [ -s "$tmp/err.first" ] || silent=1
}

run_once "$@"
if [ "$rc" -ne 0 ] && [ "$silent" = 1 ] && [ "$elapsed_us" -lt "$early_us" ] && [ "$stopping" = 0 ]; then
  seconds="$(printf '%d.%03d' $((elapsed_us / 1000000)) $((elapsed_us / 1000 % 1000)))"
  line="$(date -u +%Y-%m-%dT%H:%M:%SZ) exit $rc after $seconds s without output:$(printf ' %q' "$@")"
  echo "wine-run: the program died at start (exit $rc after $seconds s, no output); running it once more" >&2
  printf '%s\n' "$line" >> "$retry_log"
  run_once "$@"
fi
exit "$rc"
