#!/usr/bin/env bash
# One release, from the sources to the players' host:
#
#   tools/release/release.sh --game DIR --version V --key PRIVATE.pem --out SERVER_DIR
#                    [--pkcs12 FILE | --cert PEM --cert-key PEM] [--password-file FILE] [--timestamp URL]
#                    [--remote REMOTE] [--dry-run] [--petice N] [--level L] [--announcement TEXT]
#                    [--update-base-url URL --site-url URL --trusted-key-1 PEM [--trusted-key-2 PEM]]
#                    [--development-settings] [--build-dir DIR] [--publish-tool VRN_PUBLISH]
#
#  1. builds VRN_Launcher.exe reproducibly (the windows toolchain, Release, a build folder of its
#     own: build/release unless --build-dir; libzstd from build/deps/zstd-mingw or from
#     VRN_ZSTD_MINGW_DIR) with the deployment settings given, and signs it with Authenticode when
#     given a certificate (a PKCS#12 file, or --cert and --cert-key as PEM files; a password in
#     --password-file; a time-stamping service with --timestamp);
#  2. publishes the game and the signed launcher into SERVER_DIR with vrn-publish (the linux
#     preset's, or --publish-tool), with patches from the last versions published there
#     (--petice, default 3), and prints its report: for each earlier version, what a player on
#     it downloads with and without patches;
#  3. with --remote, uploads SERVER_DIR to that rclone remote with tools/release/upload.py, which first
#     checks the signature against the launcher's trusted keys (--dry-run: the release is still
#     published into SERVER_DIR, and the upload only lists what it would send).
#
# A release refuses the development keys and the example URLs (VRN_RELEASE): give
# --update-base-url, --site-url and --trusted-key-1 the first time (the build folder keeps them).
# --development-settings builds with the development defaults instead, to try the command out.
# The executable's hash is printed before and after signing: anyone can build the same commit and
# compare the first.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

game=""; version=""; key=""; out=""; remote=""; dry_run=0; development=0
build="$root/build/release"
publish_tool=""
sign=(); publish_extra=(); settings=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dry-run|--development-settings|-h|--help) ;;
    *) [ $# -ge 2 ] || { echo "release: $1 needs a value" >&2; usage; } ;;
  esac
  case "$1" in
    --game) game="$2"; shift ;;
    --version) version="$2"; shift ;;
    --key) key="$2"; shift ;;
    --out) out="$2"; shift ;;
    --remote) remote="$2"; shift ;;
    --dry-run) dry_run=1 ;;
    --build-dir) build="$2"; shift ;;
    --publish-tool) publish_tool="$(realpath "$2")"; shift ;;
    --pkcs12) sign+=("-DVRN_SIGN_PKCS12=$(realpath "$2")"); shift ;;
    --cert) sign+=("-DVRN_SIGN_CERT=$(realpath "$2")"); shift ;;
    --cert-key) sign+=("-DVRN_SIGN_KEY=$(realpath "$2")"); shift ;;
    --password-file) sign+=("-DVRN_SIGN_PASSWORD_FILE=$(realpath "$2")"); shift ;;
    --timestamp) sign+=("-DVRN_SIGN_TIMESTAMP_URL=$2"); shift ;;
    --petice|--level|--announcement) publish_extra+=("$1" "$2"); shift ;;
    --update-base-url) settings+=("-DVRN_UPDATE_BASE_URL=$2"); shift ;;
    --site-url) settings+=("-DVRN_SITE_URL=$2"); shift ;;
    --trusted-key-1) settings+=("-DVRN_TRUSTED_KEY_1=$(realpath "$2")"); shift ;;
    --trusted-key-2) settings+=("-DVRN_TRUSTED_KEY_2=$(realpath "$2")"); shift ;;
    --development-settings) development=1 ;;
    -h|--help) usage ;;
    *) echo "release: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done
[ -n "$game" ] && [ -n "$version" ] && [ -n "$key" ] && [ -n "$out" ] || usage
[ "$dry_run" = 0 ] || [ -n "$remote" ] || { echo "release: --dry-run needs --remote" >&2; exit 2; }
# Signing settings are all or nothing: a build folder keeps no certificate from an earlier run.
sign_reset=(-DVRN_SIGN_PKCS12= -DVRN_SIGN_CERT= -DVRN_SIGN_KEY= -DVRN_SIGN_PASSWORD_FILE= -DVRN_SIGN_TIMESTAMP_URL=)

bash "$root/tools/dev/ensure-deps.sh"
jobs="${VRN_JOBS:-2}"
# Dates that a tool might write come from the commit, not from the clock.
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)"
export SOURCE_DATE_EPOCH

echo "== building VRN_Launcher.exe ($build)"
release=ON
[ "$development" = 0 ] || release=OFF
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVRN_BUILD_TESTS=OFF -DVRN_RELEASE="$release" \
  -DVRN_ZSTD_MINGW_DIR="${VRN_ZSTD_MINGW_DIR:-$root/build/deps/zstd-mingw}" "${settings[@]}" "${sign_reset[@]}" "${sign[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; echo "release: the build could not be configured" >&2; exit 1; }
grep -E "will (not )?be signed" "$build.configure.log" | sed 's/^-- /release: /'
cmake --build "$build" --target VRN_Launcher -j "$jobs"
exe="$build/VRN_Launcher.exe"
unsigned="$build/VRN_Launcher.unsigned.exe"
[ -f "$unsigned" ] || unsigned="$exe"
zstd_dir="${VRN_ZSTD_MINGW_DIR:-$root/build/deps/zstd-mingw}"
zstd_version="$(cat "$zstd_dir/version" 2>/dev/null || echo '?')"
pinned="$(sed -n 's/^ZSTD_DEB_VERSION="\(.*\)"$/\1/p' "$root/tools/release/build-zstd-mingw.sh")"
commit="$(git -C "$root" describe --always --dirty --abbrev=12 2>/dev/null || echo '?')"
echo "release: VRN_Launcher.exe as linked: sha256 $(sha256sum < "$unsigned" | cut -d' ' -f1)" \
     "(commit $commit, libzstd $zstd_version)"
case "$commit" in
  *-dirty|'?') echo "release: warning: the sources are not one commit's, so nobody can build these bytes again" >&2 ;;
esac
[ "$zstd_version" = "$pinned" ] ||
  echo "release: warning: libzstd $zstd_version is not the pinned $pinned: another build of this commit differs" >&2
[ "$unsigned" = "$exe" ] || echo "release: VRN_Launcher.exe as signed: sha256 $(sha256sum < "$exe" | cut -d' ' -f1)"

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
