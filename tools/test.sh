#!/usr/bin/env bash
# Builds both platforms and runs every test: the Linux tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer), the same tests as a Windows program under Wine, and short fuzzing
# runs. One ctest run covers all of them and prints one summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/ensure-deps.sh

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
# A Windows program under Wine now and then dies at start, before any of its code runs (seen:
# no output at all after 0.07 s, once in several full runs): a failed test gets one more try.
# The first failure's output still shows in the log above the summary.
ctest --test-dir build --output-on-failure --repeat until-pass:2 "$@"
