#!/usr/bin/env bash
# Builds libzstd's decompressor for MinGW-w64 from Debian's own source package, at a pinned
# version, into OUT (default: build/deps/zstd-mingw). Debian ships libzstd for Linux only; the
# Windows launcher needs only decompression, so only lib/common and lib/decompress are built.
# The sources are downloaded into the build folder and never committed.
set -euo pipefail
ZSTD_DEB_VERSION="1.5.4+dfsg2-5"
OUT="${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/deps/zstd-mingw}"
CC="${MINGW_CC:-x86_64-w64-mingw32-gcc-posix}"
AR="${MINGW_AR:-x86_64-w64-mingw32-ar}"

# The stamp names the way the library is built: a library built another way is built again.
# OUT/version says which Debian version it was built from.
stamp="$OUT/.built-r2"
[ -f "$stamp" ] && [ -f "$OUT/lib/libzstd.a" ] && [ -f "$OUT/version" ] && exit 0

work="$OUT/src"
rm -rf "$OUT"; mkdir -p "$work" "$OUT/lib" "$OUT/include"
cd "$work"
if ! apt-get source --download-only "libzstd=$ZSTD_DEB_VERSION" >apt-source.log 2>&1; then
  # Debian's mirror keeps only the newest source of a release: once a point release replaces the
  # pinned one, build the version that the Linux side installs (libzstd-dev) rather than none.
  fallback="$(dpkg-query -W -f='${Version}' libzstd-dev 2>/dev/null || true)"
  if [ -z "$fallback" ] || ! apt-get source --download-only "libzstd=$fallback" >>apt-source.log 2>&1; then
    cat apt-source.log >&2
    echo "build-zstd-mingw: cannot download Debian's source package libzstd $ZSTD_DEB_VERSION" \
         "(is a deb-src entry enabled? tools/dev/install-deps.sh enables it)" >&2
    exit 1
  fi
  echo "build-zstd-mingw: libzstd $ZSTD_DEB_VERSION is gone from the mirror; building $fallback instead" >&2
fi
built="$(ls libzstd_*.dsc | sed -E 's/^libzstd_(.*)\.dsc$/\1/' | head -n1)"
dpkg-source --no-check -x libzstd_*.dsc zstd >/dev/null
cd zstd/lib
objs=()
for f in common/*.c decompress/*.c; do
  o="$OUT/obj/$(echo "$f" | tr / _).o"; mkdir -p "$OUT/obj"
  # No folder name in the objects and no times in the archive: the launcher built on it stays
  # the same bytes wherever it is built.
  "$CC" -O2 -DZSTD_LEGACY_SUPPORT=0 -DZSTD_MULTITHREAD=0 -DZSTD_DISABLE_ASM "-ffile-prefix-map=$work=." \
    "-ffile-prefix-map=$OUT=." -c "$f" -o "$o"
  objs+=("$o")
done
"$AR" rcsD "$OUT/lib/libzstd.a" "${objs[@]}"
cp zstd.h zstd_errors.h zdict.h "$OUT/include/"
rm -rf "$OUT/obj" "$work"
echo "$built" > "$OUT/version"
touch "$stamp"
echo "build-zstd-mingw: libzstd $built for MinGW in $OUT"
