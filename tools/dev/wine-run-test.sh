#!/usr/bin/env bash
# wine-run-test.sh SOURCE_ROOT WORK_DIR: tools/dev/wine-run.sh, with stand-in loaders in place of
# Wine's, runs a program once more only when it died silently at start, logs that retry, and
# otherwise passes the program's exit code, arguments, input and output through as they are.
set -u
root="$1"; work="$2"
run="$root/tools/dev/wine-run.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The stand-in loader: counts its runs in its folder, then does what STANDIN_MODE says.
cat > loader <<'LOADER'
#!/usr/bin/env bash
here="$(dirname "$0")"
n=$(( $(cat "$here/runs" 2>/dev/null || echo 0) + 1 )); echo "$n" > "$here/runs"
case "$STANDIN_MODE" in
  silent) ;;                                         # no output at all
  silent-then-ok) [ "$n" -ge 2 ] || exit "$STANDIN_CODE"; echo second-run; exit 0 ;;
  out) echo out ;;
  err) echo err >&2 ;;
  byte) printf x ;;                                  # one byte, no line end
  ok) echo out; echo err >&2 ;;
  echo) printf '<%s>\n' "$@"; cat ;;                 # its arguments, then its input
  stream) echo ready; read -r _ < "$here/go"; echo done ;;
  wait) [ "$n" = 1 ] || exit 0                       # a wrong second run ends at once
        echo $$ > "$here/pid"; echo > "$here/started"; read -r _ < "$here/go" ;;
esac
exit "$STANDIN_CODE"
LOADER
chmod +x loader

# A case's own folder: the loader, its run count and a Wine dir whose prefix counts as made.
setup() {  # setup NAME
  case_dir="$work/$1"
  mkdir -p "$case_dir/wine/prefix"
  touch "$case_dir/wine/prefix/.vrn-ready"
  cp loader "$case_dir/loader"
}
runs() { cat "$case_dir/runs" 2>/dev/null || echo 0; }
logged() { cat "$case_dir/wine/early-exit-retries.log" 2>/dev/null | wc -l; }
wrapper() {  # wrapper MODE CODE BOUND_MS ARGS...: wine-run.sh, retrying, with the case's loader
  local mode="$1" code="$2" bound="$3" option=(--retry-silent-start); shift 3
  [ -z "${NO_RETRY:-}" ] || option=()
  STANDIN_MODE="$mode" STANDIN_CODE="$code" VRN_WINE_EARLY_EXIT_MS="$bound" \
    VRN_WINE_LOADER="$case_dir/loader" bash "$run" "${option[@]}" "$case_dir/wine" "$@"
}

# Early is a bound no stand-in reaches (10 minutes); late is a bound every run passes (0 ms), so
# that no case depends on how fast the machine is.
early=600000; late=0
# mode            code  bound   exit runs retries stdout         stderr (the program's)
cases="
silent-then-ok    5     $early  0    2    1       second-run\n   -
silent            7     $early  7    2    1       -              -
silent            255   $early  255  2    1       -              -
silent            6     $late   6    1    0       -              -
out               3     $early  3    1    0       out\n          -
err               4     $early  4    1    0       -              err\n
byte              2     $early  2    1    0       x              -
ok                0     $early  0    1    0       out\n          err\n
silent            0     $early  0    1    0       -              -
"
n=0
while read -r mode code bound want_rc want_runs want_retries want_out want_err; do
  [ -n "$mode" ] || continue
  n=$((n + 1)); name="case$n-$mode-$code-$bound"
  setup "$name"
  rc=0
  wrapper "$mode" "$code" "$bound" prog.exe "arg one" two > "$case_dir/stdout" 2> "$case_dir/stderr" </dev/null || rc=$?
  [ "$want_out" = - ] && want_out=""; [ "$want_err" = - ] && want_err=""
  [ "$rc" = "$want_rc" ] || fail "$name: exit code $rc, not $want_rc"
  [ "$(runs)" = "$want_runs" ] || fail "$name: the program ran $(runs) times, not $want_runs"
  [ "$(logged)" = "$want_retries" ] || fail "$name: $(logged) retries logged, not $want_retries"
  reported="$(grep -c '^wine-run: the program died at start' "$case_dir/stderr")"
  [ "$reported" = "$want_retries" ] || fail "$name: $reported retries reported on stderr, not $want_retries"
  printf "%b" "$want_out" | cmp -s - "$case_dir/stdout" || fail "$name: stdout differs: $(od -c "$case_dir/stdout" | head -3)"
  grep -v '^wine-run: ' "$case_dir/stderr" | cmp -s <(printf "%b" "$want_err") - ||
    fail "$name: stderr differs: $(cat "$case_dir/stderr")"
  if [ "$want_retries" = 1 ]; then
    grep -Eq "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z exit $code after [0-9]+\.[0-9]{3} s without output: prog\.exe arg\\\\ one two$" \
      "$case_dir/wine/early-exit-retries.log" || fail "$name: log line: $(cat "$case_dir/wine/early-exit-retries.log")"
  fi
done <<< "$cases"

# Without --retry-silent-start (the launcher, which prints nothing) a silent early death is the
# program's own failure: run once, nothing logged.
setup no-retry
rc=0
NO_RETRY=1 wrapper silent 5 "$early" prog.exe > "$case_dir/stdout" 2> "$case_dir/stderr" </dev/null || rc=$?
[ "$rc" = 5 ] && [ "$(runs)" = 1 ] && [ "$(logged)" = 0 ] ||
  fail "no-retry: exit code $rc, ran $(runs) times, $(logged) retries logged"

# Arguments and standard input reach the program unchanged.
setup echo
printf 'line 1\nline 2\n' | wrapper echo 0 "$early" prog.exe "two words" '*' '' > "$case_dir/stdout" 2>&1 ||
  fail "echo: exit code $?"
printf '<prog.exe>\n<two words>\n<*>\n<>\nline 1\nline 2\n' | cmp -s - "$case_dir/stdout" ||
  fail "echo: arguments or input changed: $(cat "$case_dir/stdout")"

# Output reaches the reader while the program still runs: it waits for "go" until its first line
# was read. The 60 s only keep a broken wrapper from hanging the test.
setup stream
mkfifo "$case_dir/go" "$case_dir/stream"
wrapper stream 0 "$early" prog.exe > "$case_dir/stream" 2>&1 &
pid=$!
exec 3< "$case_dir/stream"
if read -r -t 60 first <&3 && [ "$first" = ready ]; then
  echo go > "$case_dir/go"
  read -r -t 60 second <&3; [ "$second" = done ] || fail "stream: then '$second', not 'done'"
else
  fail "stream: no first line while the program ran"
  kill "$pid" 2>/dev/null; echo go > "$case_dir/go" &
fi
exec 3<&-
wait "$pid" || fail "stream: exit code $?"

# A stop (SIGTERM, as demo.sh sends it) reaches the program; a program stopped so, silent and
# early as it is, is not run again.
setup stop
mkfifo "$case_dir/go" "$case_dir/started"
STANDIN_MODE=wait STANDIN_CODE=0 VRN_WINE_EARLY_EXIT_MS="$early" VRN_WINE_LOADER="$case_dir/loader" \
  bash "$run" --retry-silent-start "$case_dir/wine" prog.exe > "$case_dir/stdout" 2> "$case_dir/stderr" &
pid=$!  # the wrapper itself, not a subshell around it
read -r _ < "$case_dir/started"
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?
[ "$rc" = 143 ] || fail "stop: exit code $rc, not 143"
if kill -0 "$(cat "$case_dir/pid")" 2>/dev/null; then
  fail "stop: the program still runs"
  echo go > "$case_dir/go"
fi
[ "$(runs)" = 1 ] && [ "$(logged)" = 0 ] || fail "stop: ran $(runs) times, $(logged) retries logged"

[ $failures -eq 0 ] || exit 1
echo "ok"
