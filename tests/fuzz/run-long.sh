#!/usr/bin/env bash
# Runs the libFuzzer targets for longer than the ctest entries do, one after the other, and prints
# per target the executions, the time, executions per second, coverage, corpus size and result.
#
# Usage:
#   tests/fuzz/run-long.sh [SECONDS] [BUILD]            each target for SECONDS (default 180)
#   tests/fuzz/run-long.sh --runs N [options]           each target for N executions (-runs=N);
#                                                       the full form is --runs 10000000
# Options (either form): --seconds S (time per target; with --runs, a cap that stops a slow target
# early), --build DIR (default build/fuzz), --target NAME (repeatable; default all targets).
#
# Builds the targets first (preset "fuzz" when BUILD is not configured yet). New inputs are kept in
# BUILD/tests/fuzz/corpus/; a crash leaves its input in BUILD/tests/fuzz/artifacts/ and makes this
# script fail. Each target's whole output is in BUILD/tests/fuzz/<target>.long.log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

all_targets=(fuzz_manifest fuzz_file_cache fuzz_apply_journal fuzz_stored_state fuzz_http_status fuzz_zstd_verify)
# The dictionary of each target; none for an input that is a script rather than a text.
declare -A dictionary=(
  [fuzz_manifest]=manifest.dict [fuzz_file_cache]=file_cache.dict [fuzz_apply_journal]=apply_journal.dict
  [fuzz_stored_state]=stored_state.dict [fuzz_http_status]="" [fuzz_zstd_verify]=zstd_verify.dict)

runs=""
seconds=""
build=""
targets=()
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) positional+=("$1"); shift ;;
  esac
done
# The older form: [seconds] [build folder].
if [ ${#positional[@]} -gt 0 ]; then seconds="${positional[0]}"; fi
if [ ${#positional[@]} -gt 1 ]; then build="${positional[1]}"; fi
if [ -z "$runs" ] && [ -z "$seconds" ]; then seconds=180; fi
for n in $runs $seconds; do
  case "$n" in ''|*[!0-9]*) echo "not a number: $n" >&2; exit 2 ;; esac
done
build="${build:-$root/build/fuzz}"
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ -v "dictionary[$t]" ]] || { echo "unknown target: $t" >&2; exit 2; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
fi
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

out="$build/tests/fuzz"
mkdir -p "$out/artifacts"
limits=()
[ -n "$runs" ] && limits+=("-runs=$runs")
[ -n "$seconds" ] && limits+=("-max_total_time=$seconds")
status=0
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  log="$out/$t.long.log"
  echo "== $t: ${limits[*]}"
  dict=()
  [ -n "${dictionary[$t]}" ] && dict=("-dict=$here/${dictionary[$t]}")
  start=$(date +%s)
  if "$out/$t" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "${dict[@]}" -artifact_prefix="$out/artifacts/$t-" \
       "$out/corpus/$t" "$here/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log and $out/artifacts/)"
    status=1
  fi
  elapsed=$(( $(date +%s) - start ))
  executed="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)"
  corpus="$(find "$out/corpus/$t" -type f | wc -l)"
  line="$(printf '%-20s %12s executions %6s s %7s exec/s  cov %-6s corpus %-6s %s' \
    "$t" "${executed:-?}" "$elapsed" "${rate:-?}" "${cov:-?}" "$corpus" "$result")"
  echo "$line"
  summary+=("$line")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
