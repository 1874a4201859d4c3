#!/usr/bin/env bash
# Builds libzstd's decompressor for MinGW-w64 from Debian's own source package, at the version
# pinned by its files' SHA-256 in tools/release/libzstd-source.sha256, into OUT (default:
# build/deps/zstd-mingw). Debian ships libzstd for Linux only; the Windows launcher needs only
# decompression, so only lib/common and lib/decompress are built. The sources are downloaded into
# the build folder and never committed. OUT/source.sha256 lists the source files the library was
# built from, which a release compares with the pin.
set -euo pipefail
# The order of the globbed sources, and so of the archive's members, must not follow the locale.
export LC_ALL=C
pin="$(cd "$(dirname "$0")" && pwd)/libzstd-source.sha256"
ZSTD_DEB_VERSION="$(sed -n 's/^[0-9a-f]\{64\}  libzstd_\(.*\)\.dsc$/\1/p' "$pin")"
[ -n "$ZSTD_DEB_VERSION" ] || { echo "build-zstd-mingw: $pin names no libzstd_*.dsc" >&2; exit 1; }
OUT="${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/deps/zstd-mingw}"
CC="${MINGW_CC:-x86_64-w64-mingw32-gcc-posix}"
AR="${MINGW_AR:-x86_64-w64-mingw32-ar}"

# The stamp names the way the library is built: a library built another way is built again.
# OUT/version says which Debian version it was built from, OUT/source.sha256 from which files.
stamp="$OUT/.built-r3"
[ -f "$stamp" ] && [ -f "$OUT/lib/libzstd.a" ] && [ -f "$OUT/version" ] && [ -f "$OUT/source.sha256" ] && exit 0

work="$OUT/src"
rm -rf "$OUT"; mkdir -p "$work" "$OUT/lib" "$OUT/include"
cd "$work"
if apt-get source --download-only "libzstd=$ZSTD_DEB_VERSION" >apt-source.log 2>&1; then
  # The mirror is trusted for the package's name, not for its bytes.
  if ! grep -v '^#' "$pin" | sha256sum --check --quiet - >sha256.log 2>&1; then
    cat sha256.log >&2
    echo "build-zstd-mingw: the downloaded source of libzstd $ZSTD_DEB_VERSION differs from its pin in" \
         "$pin; nothing was built" >&2
    exit 1
  fi
else
  # Debian's mirror keeps only the newest source of a release: once a point release replaces the
  # pinned one, build the version that the Linux side installs (libzstd-dev) rather than none.
  fallback="$(dpkg-query -W -f='${Version}' libzstd-dev 2>/dev/null || true)"
  if [ -z "$fallback" ] || ! apt-get source --download-only "libzstd=$fallback" >>apt-source.log 2>&1; then
    cat apt-source.log >&2
    echo "build-zstd-mingw: cannot download Debian's source package libzstd $ZSTD_DEB_VERSION" \
         "(is a deb-src entry enabled? tools/dev/install-deps.sh enables it)" >&2
    exit 1
  fi
  echo "build-zstd-mingw: libzstd $ZSTD_DEB_VERSION is gone from the mirror; building $fallback instead" \
       "(good for development; a release refuses it)" >&2
fi
built="$(ls libzstd_*.dsc | sed -E 's/^libzstd_(.*)\.dsc$/\1/' | head -n1)"
# Every file the source was unpacked from (the signature of the upstream tarball is not one).
sha256sum $(ls libzstd_* | grep -v '\.asc$' | sort) > source.sha256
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
mapfile -t objs < <(printf '%s\n' "${objs[@]}" | sort)
"$AR" rcsD "$OUT/lib/libzstd.a" "${objs[@]}"
cp zstd.h zstd_errors.h zdict.h "$OUT/include/"
mv "$work/source.sha256" "$OUT/source.sha256"
rm -rf "$OUT/obj" "$work"
echo "$built" > "$OUT/version"
touch "$stamp"
echo "build-zstd-mingw: libzstd $built for MinGW in $OUT"
