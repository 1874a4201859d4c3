#!/usr/bin/env bash
# Runs every libFuzzer target for longer than the ctest entries do and prints how many inputs each
# one executed. Usage: tests/fuzz/run-long.sh [seconds per target, default 180] [build folder]
# Builds the targets first (preset "fuzz"). New inputs are kept in the build folder; a crash leaves
# its input in <build>/tests/fuzz/artifacts/ and makes this script fail.
set -euo pipefail
seconds="${1:-180}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${2:-$root/build/fuzz}"
targets=(fuzz_manifest fuzz_file_cache)
declare -A dictionary=([fuzz_manifest]=manifest.dict [fuzz_file_cache]=file_cache.dict)

if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset fuzz >/dev/null)
fi
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

out="$build/tests/fuzz"
mkdir -p "$out/artifacts"
status=0
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  log="$out/$t.long.log"
  echo "== $t: $seconds s"
  if "$out/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -dict="$here/${dictionary[$t]}" -artifact_prefix="$out/artifacts/$t-" \
       "$out/corpus/$t" "$here/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log and $out/artifacts/)"
    status=1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)"
  summary+=("$t: ${runs:-?} executions in $seconds s, $cov, corpus $(ls "$out/corpus/$t" | wc -l) files: $result")
done
printf '%s\n' "${summary[@]}"
exit "$status"
