#!/usr/bin/env bash
# The launcher under fire, in full: the crash matrix of the apply on both platforms, the same
# matrix under a power cut, updates killed at random moments (natively and under Wine), network
# faults through a fault-injecting proxy in front of nginx, many launchers at once, and long
# fuzzing. The test command runs short forms of the same runs; this one takes about an hour.
#
#   tools/e2e/under-fire.sh [--skip-fuzz] [--kills N] [--wine-kills N] [--launchers N] [--fuzz-runs N]
#
# Uses the release builds (presets linux and windows), so that the figures are a player's; the
# fuzz targets are built by their own preset. Each step's output is kept in build/under-fire/.
set -euo pipefail
cd "$(dirname "$0")/../.."
kills=60; wine_kills=12; launchers=100; fuzz_runs=10000000; fuzz=1
while [ $# -gt 0 ]; do
  case "$1" in
    --skip-fuzz) fuzz=0 ;;
    --kills) kills="$2"; shift ;;
    --wine-kills) wine_kills="$2"; shift ;;
    --launchers) launchers="$2"; shift ;;
    --fuzz-runs) fuzz_runs="$2"; shift ;;
    *) echo "usage: tools/e2e/under-fire.sh [--skip-fuzz] [--kills N] [--wine-kills N] [--launchers N] [--fuzz-runs N]" >&2
       exit 2 ;;
  esac
  shift
done

bash tools/dev/ensure-deps.sh
jobs="${VRN_JOBS:-2}"
for preset in linux windows; do
  echo "== building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
done

out="$PWD/build/under-fire"
mkdir -p "$out"
linux="$PWD/build/linux"
windows="$PWD/build/windows"
publish="$linux/tools/vrn-publish/vrn-publish"
summary=()
failed=0

step() {  # step NAME COMMAND...: runs one step, its output shown and kept, its result summed up
  local name="$1"; shift
  echo
  echo "== $name"
  local started=$SECONDS status=0
  "$@" 2>&1 | tee "$out/$name.log" || status=$?
  local verdict=passed
  [ "$status" = 0 ] || { verdict="FAILED (exit $status, see $out/$name.log)"; failed=1; }
  summary+=("$(printf '%-22s %5d s  %s' "$name" $((SECONDS - started)) "$verdict")")
}

crash_matrix() {
  bash tools/servers/servers.sh start "$linux/test-server" >/dev/null
  local status=0
  "$linux/tests/vrn_tests" --gtest_filter='LauncherRunTest.*' || status=$?
  bash tools/servers/servers.sh stop "$linux/test-server" >/dev/null
  local wine="$windows/wine"
  tools/dev/wine-session.sh start "$wine" "$windows/test-server" >/dev/null
  tools/dev/wine-run.sh "$wine" "$windows/tests/vrn_tests.exe" --gtest_filter='LauncherRunTest.*' || status=$?
  tools/dev/wine-session.sh stop "$wine" "$windows/test-server" >/dev/null
  return "$status"
}

step crash-matrix crash_matrix
step power-cut bash tools/e2e/powercut/run-matrix.sh "$linux" "$linux/powercut/recorder.so"
step random-kills python3 tools/e2e/random-kills.py --launcher "$linux/vrn-launcher" --publish-tool "$publish" \
  --runs "$kills" --work "$out/random-kills"
step random-kills-wine python3 tools/e2e/random-kills.py --launcher "$windows/VRN_Launcher.exe" \
  --publish-tool "$publish" --wine-dir "$windows/wine" --runs "$wine_kills" --work "$out/random-kills-wine"
step network-faults python3 tools/e2e/network-faults.py "$linux"
step load python3 tools/e2e/load.py --launcher "$linux/vrn-launcher" --publish-tool "$publish" \
  --launchers "$launchers" --work "$out/load"
if [ "$fuzz" = 1 ]; then
  step fuzzing bash tests/fuzz/run-long.sh --runs "$fuzz_runs"
fi

echo
echo "== under fire: summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
