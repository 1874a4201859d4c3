#!/usr/bin/env bash
# Builds both platforms and runs every test: the Linux tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer), the same tests as a Windows program under Wine, and short fuzzing
# runs. One ctest run covers all of them and prints one summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/dev/ensure-deps.sh

# A Windows program under Wine now and then dies at start, before any of its code runs;
# tools/dev/wine-run.sh runs exactly that case once more and logs it here, counted at the end. Every
# other failure fails the run.
retries=build/windows/wine/early-exit-retries.log
mkdir -p build/windows/wine
: > "$retries"

jobs="${VRN_JOBS:-2}"
for preset in linux-asan windows fuzz; do
  echo "== building $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
done

# One test tree over the three build folders.
cat > build/CTestTestfile.cmake <<'CT'
subdirs("linux-asan" "windows" "fuzz")
CT
status=0
ctest --test-dir build --output-on-failure "$@" || status=$?
count="$(wc -l < "$retries")"
echo "Windows programs run again after dying silently at start: $count"
[ "$count" = 0 ] || sed 's/^/  /' "$retries"
exit "$status"
