#!/usr/bin/env bash
# One release, from the sources to the players' host:
#
#   tools/release/release.sh --game DIR --version V --key PRIVATE.pem --out SERVER_DIR
#                    (--pkcs12 FILE | --cert PEM --cert-key PEM | --unsigned)
#                    [--password-file FILE] [--timestamp URL]
#                    [--remote REMOTE] [--dry-run] [--petice N] [--level L] [--announcement TEXT]
#                    [--update-base-url URL --site-url URL --trusted-key-1 PEM [--trusted-key-2 PEM]]
#                    [--development-settings] [--build-dir DIR] [--publish-tool VRN_PUBLISH]
#
#  1. builds VRN_Launcher.exe reproducibly (the windows toolchain, Release, a build folder of its
#     own: build/release unless --build-dir; libzstd from build/deps/zstd-mingw or from
#     VRN_ZSTD_MINGW_DIR, built from the Debian source pinned in tools/release/libzstd-source.sha256)
#     with the deployment settings given;
#  2. signs it with Authenticode (a PKCS#12 file, or --cert and --cert-key as PEM files; their
#     password in --password-file, which must be yours alone: chmod 600; a time-stamping service
#     with --timestamp) into BUILD_DIR/release-V/: VRN_Launcher.exe (signed), the linked bytes as
#     VRN_Launcher.unsigned.exe, and the build record VRN_Launcher.build.txt (the commit, the
#     settings, the trusted key ids, the tools' versions, both files' SHA-256). Without a
#     certificate the release is refused; --unsigned releases the linked bytes knowingly;
#  3. publishes the game and the signed launcher into SERVER_DIR with vrn-publish (the linux
#     preset's, or --publish-tool), with patches from the last versions published there
#     (--petice, default 3), and prints its report: for each earlier version, what a player on
#     it downloads with and without patches;
#  4. with --remote, uploads SERVER_DIR to that rclone remote with tools/release/upload.py, which first
#     checks the signature against the launcher's trusted keys (--dry-run: the release is still
#     published into SERVER_DIR, and the upload only lists what it would send).
#
# A release refuses the development keys and the example URLs (VRN_RELEASE): give
# --update-base-url, --site-url and --trusted-key-1 the first time (the build folder keeps them).
# --development-settings builds with the development defaults instead, to try the command out.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
help() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
usage() { help >&2; exit 2; }

game=""; version=""; key=""; out=""; remote=""; dry_run=0; development=0; unsigned_release=0
build="$root/build/release"
publish_tool=""
sign=(); publish_extra=(); settings=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dry-run|--development-settings|--unsigned|-h|--help) ;;
    *) [ $# -ge 2 ] || { echo "release: $1 needs a value" >&2; usage; } ;;
  esac
  case "$1" in
    --game) game="$2"; shift ;;
    --version) version="$2"; shift ;;
    --key) key="$2"; shift ;;
    --out) out="$2"; shift ;;
    --remote) remote="$2"; shift ;;
    --dry-run) dry_run=1 ;;
    --build-dir) build="$(realpath -m "$2")"; shift ;;
    --publish-tool) publish_tool="$(realpath "$2")"; shift ;;
    --pkcs12) sign+=(--pkcs12 "$(realpath "$2")"); shift ;;
    --cert) sign+=(--cert "$(realpath "$2")"); shift ;;
    --cert-key) sign+=(--key "$(realpath "$2")"); shift ;;
    --password-file) sign+=(--password-file "$(realpath "$2")"); shift ;;
    --timestamp) sign+=(--timestamp "$2"); shift ;;
    --unsigned) unsigned_release=1 ;;
    --petice|--level|--announcement) publish_extra+=("$1" "$2"); shift ;;
    --update-base-url) settings+=("-DVRN_UPDATE_BASE_URL=$2"); shift ;;
    --site-url) settings+=("-DVRN_SITE_URL=$2"); shift ;;
    --trusted-key-1) settings+=("-DVRN_TRUSTED_KEY_1=$(realpath "$2")"); shift ;;
    --trusted-key-2) settings+=("-DVRN_TRUSTED_KEY_2=$(realpath "$2")"); shift ;;
    --development-settings) development=1 ;;
    -h|--help) help; exit 0 ;;
    *) echo "release: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done
[ -n "$game" ] && [ -n "$version" ] && [ -n "$key" ] && [ -n "$out" ] ||
  { echo "release: --game, --version, --key and --out are needed (--help)" >&2; exit 2; }
[ "$dry_run" = 0 ] || [ -n "$remote" ] || { echo "release: --dry-run needs --remote" >&2; exit 2; }
case "$version" in
  */*|.*|'') echo "release: '$version' is not a version" >&2; exit 2 ;;
esac
# Everything that can refuse the release does so before the build, not minutes into it.
has_certificate=0
for a in ${sign[@]+"${sign[@]}"}; do case "$a" in --pkcs12|--cert|--key) has_certificate=1 ;; esac; done
if [ "$unsigned_release" = 1 ]; then
  [ "${#sign[@]}" = 0 ] || { echo "release: --unsigned and a certificate exclude each other" >&2; exit 2; }
elif [ "$has_certificate" = 0 ]; then
  echo "release: no code-signing certificate (--pkcs12 FILE, or --cert PEM and --cert-key PEM): Windows" \
       "warns players about a launcher of an unknown publisher. Give one, or --unsigned to release" \
       "an unsigned launcher knowingly" >&2
  exit 2
else
  bash "$root/tools/release/sign-launcher.sh" --check "${sign[@]}"
fi

bash "$root/tools/dev/ensure-deps.sh"
jobs="${VRN_JOBS:-2}"
# Dates that a tool might write come from the commit, not from the clock.
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)"
export SOURCE_DATE_EPOCH

# libzstd is linked into the launcher: only one built from the pinned source files gives the
# bytes that anyone else's build of this commit gives.
zstd_dir="${VRN_ZSTD_MINGW_DIR:-$root/build/deps/zstd-mingw}"
pin="$root/tools/release/libzstd-source.sha256"
bash "$root/tools/release/build-zstd-mingw.sh" "$zstd_dir"
if ! diff <(grep -v '^#' "$pin" | LC_ALL=C sort) <(LC_ALL=C sort "$zstd_dir/source.sha256" 2>/dev/null) >/dev/null; then
  echo "release: libzstd in $zstd_dir was not built from the source pinned in $pin" \
       "($(cat "$zstd_dir/version" 2>/dev/null || echo 'no version')); another build of this commit would" \
       "differ. Build it from the pinned files: rm -rf '$zstd_dir' && tools/release/build-zstd-mingw.sh '$zstd_dir'" >&2
  exit 1
fi
zstd_version="$(cat "$zstd_dir/version")"

echo "== building VRN_Launcher.exe ($build)"
release=ON
[ "$development" = 0 ] || release=OFF
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVRN_BUILD_TESTS=OFF -DVRN_RELEASE="$release" \
  -DVRN_ZSTD_MINGW_DIR="$zstd_dir" ${settings[@]+"${settings[@]}"} >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; echo "release: the build could not be configured" >&2; exit 1; }
cmake --build "$build" --target VRN_Launcher -j "$jobs"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# The release's own folder: the build folder's VRN_Launcher.exe is relinked by the next build, and
# a signed file there would look up to date to it.
rel="$build/release-$version"
rm -rf "$rel"; mkdir -p "$rel"
linked="$rel/VRN_Launcher.unsigned.exe"
exe="$rel/VRN_Launcher.exe"
cp "$build/VRN_Launcher.exe" "$linked"
linked_sha="$(sha256sum < "$linked" | cut -d' ' -f1)"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  commit="$(git -C "$root" rev-parse HEAD)"
  if [ -z "$(git -C "$root" status --porcelain)" ]; then tree=clean; else tree=modified; fi
else
  commit="unknown"; tree="unknown (not a git checkout)"
fi
echo "release: VRN_Launcher.exe as linked: sha256 $linked_sha (commit $commit, tree $tree, libzstd $zstd_version)"
[ "$tree" = clean ] ||
  echo "release: warning: the sources are not one commit's, so nobody can build these bytes again" >&2

echo "== signing VRN_Launcher.exe"
if [ "$unsigned_release" = 1 ]; then
  cp "$linked" "$exe"
  echo "release: VRN_Launcher.exe is not signed (--unsigned)"
else
  # The same linked bytes are not signed again with the same certificate: another signature would
  # be another launcher, which every player would download for nothing. A renewed certificate
  # signs again.
  credentials=""
  for ((i = 0; i < ${#sign[@]}; i += 2)); do
    case "${sign[i]}" in --pkcs12|--cert|--key) credentials+="$(sha256sum < "${sign[i + 1]}")" ;; esac
  done
  kept="$build/signed/$linked_sha-$(sha256sum <<< "$credentials" | cut -c1-16).exe"
  if [ -f "$kept" ]; then
    cp "$kept" "$exe"
    echo "release: these linked bytes were signed with this certificate for an earlier release: that signed file is kept"
  else
    bash "$root/tools/release/sign-launcher.sh" "$linked" "$exe" "${sign[@]}" --url "$(cache VRN_SITE_URL)"
    mkdir -p "$build/signed"
    cp "$exe" "$kept.part" && mv -f "$kept.part" "$kept"
  fi
fi
signed_sha="$(sha256sum < "$exe" | cut -d' ' -f1)"
[ "$unsigned_release" = 1 ] || echo "release: VRN_Launcher.exe as signed: sha256 $signed_sha"

# The build record: what anyone needs to build the same bytes again and to check the published
# file against them (README: "Checking a published launcher").
first_line() { "$@" 2>/dev/null | head -n1 || true; }
debian_package() {  # the Debian package and version that installed a program, when dpkg knows it
  local file pkg
  file="$(readlink -f "$(command -v "$1" 2>/dev/null || echo "$1")")"
  pkg="$(dpkg-query -S "$file" 2>/dev/null | head -n1 | cut -d: -f1)" || true
  [ -z "$pkg" ] || echo " (Debian $pkg $(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null))"
}
tool() { echo "$(first_line "$1" --version)$(debian_package "$1")"; }
cxx="$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n1)"
keys_line="$(sed -n 's/^-- Trusted keys.*: first \([0-9a-f]*\), second \([0-9a-f]*\)$/\1 \2/p' "$build.configure.log")"
{
  echo "VRN Launcher build record, written by tools/release/release.sh"
  echo "release: $version"
  echo "launcher version: $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
  echo "commit: $commit"
  echo "tree: $tree"
  for name in CMAKE_BUILD_TYPE VRN_BUILD_TESTS VRN_RELEASE VRN_UPDATE_BASE_URL VRN_SITE_URL \
              VRN_TRUSTED_KEY_1 VRN_TRUSTED_KEY_2 CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS; do
    value="$(cache "$name")"
    case "$name" in CMAKE_*FLAGS) [ -n "$value" ] || continue ;; esac
    echo "setting: $name=$value"
  done
  echo "trusted key 1: ${keys_line%% *}"
  echo "trusted key 2: ${keys_line##* }"
  echo "compiler: $(tool "${cxx:-x86_64-w64-mingw32-g++-posix}")"
  echo "binutils: $(tool "$(cache CMAKE_LINKER)")"
  echo "cmake: $(tool cmake)"
  echo "ninja: $(tool "$(cache CMAKE_MAKE_PROGRAM)")"
  echo "libzstd: $zstd_version (Debian source package, the files pinned in tools/release/libzstd-source.sha256)"
  echo "sha256 unsigned: $linked_sha"
  if [ "$unsigned_release" = 1 ]; then echo "sha256 signed: none (--unsigned)"; else echo "sha256 signed: $signed_sha"; fi
} > "$rel/VRN_Launcher.build.txt"
echo "release: build record in $rel/VRN_Launcher.build.txt"

echo "== publishing $version into $out"
if [ -z "$publish_tool" ]; then
  (cd "$root" && cmake --preset linux >/dev/null && cmake --build build/linux --target vrn-publish -j "$jobs" >/dev/null)
  publish_tool="$root/build/linux/tools/vrn-publish/vrn-publish"
fi
mkdir -p "$out"
"$publish_tool" publish --game "$game" --launcher "$exe" --version "$version" \
  --key "$key" --out "$out" "${publish_extra[@]}"

if [ -n "$remote" ]; then
  echo "== uploading to $remote"
  # The upload checks the signature with the keys this launcher trusts.
  keys=()
  for n in 1 2; do
    k="$(sed -n "s/^VRN_TRUSTED_KEY_$n:FILEPATH=//p" "$build/CMakeCache.txt")"
    [ -z "$k" ] || keys+=(--pub "$k")
  done
  upload=(python3 "$root/tools/release/upload.py" "${keys[@]}")
  [ "$dry_run" = 0 ] || upload+=(--dry-run)
  "${upload[@]}" "$out" "$remote"
fi
echo "release: $version done"
