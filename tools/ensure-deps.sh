#!/usr/bin/env bash
# Runs tools/install-deps.sh only when something the build or the tests need is missing, so that
# the README's commands work on a fresh machine and cost nothing on a prepared one.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in cmake ninja ccache pkg-config g++ x86_64-w64-mingw32-g++-posix Xvfb clang++ openssl dpkg-source python3 curl xwd xwininfo xdotool ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || exec bash tools/install-deps.sh
done
[ -x /usr/sbin/nginx ] || exec bash tools/install-deps.sh
[ -x /usr/lib/wine/wine64 ] || exec bash tools/install-deps.sh
[ -d /usr/src/googletest ] || exec bash tools/install-deps.sh
[ -f /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ] || exec bash tools/install-deps.sh
pkg-config --exists libzstd libcurl openssl 2>/dev/null || exec bash tools/install-deps.sh
[ -f /usr/lib/x86_64-linux-gnu/libgtest.a ] || exec bash tools/install-deps.sh
exit 0
