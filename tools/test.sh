#!/usr/bin/env bash
# Builds both platforms and runs every test: the Linux tests (with AddressSanitizer and
# UndefinedBehaviorSanitizer), the same tests as a Windows program under Wine, and short fuzzing
# runs. One ctest run covers all of them and prints one summary.
set -euo pipefail
cd "$(dirname "$0")/.."

need_deps=0
for tool in cmake ninja ccache pkg-config x86_64-w64-mingw32-g++-posix Xvfb clang++ openssl dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || need_deps=1
done
[ -x /usr/lib/wine/wine64 ] || need_deps=1
pkg-config --exists libzstd libcurl openssl 2>/dev/null || need_deps=1
if [ "$need_deps" = 1 ]; then bash tools/install-deps.sh; fi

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
ctest --test-dir build --output-on-failure "$@"
