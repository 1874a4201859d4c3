#!/usr/bin/env bash
# Installs every Debian package that building and testing both platforms needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
# install-deps.sh [--sources-only]: --sources-only turns on the source entries (below) and stops.
export DEBIAN_FRONTEND=noninteractive
sources_only=0
[ "${1:-}" != --sources-only ] || sources_only=1
# VRN_APT_DIR stands for /etc/apt: a folder of the caller's own, written without sudo (the test
# of the source entries, tools/dev/install-deps-test.sh).
apt_dir="${VRN_APT_DIR:-/etc/apt}"
SUDO=""
[ "$(id -u)" -eq 0 ] || [ -n "${VRN_APT_DIR:-}" ] || SUDO="sudo"

# deb-src entries are needed to fetch the zstd source package for the MinGW build. When the
# machine has none, they are turned on for the archives it already uses, as it names them: a
# deb822 file (sources.list.d/*.sources) whose Types is just "deb" gets "deb deb-src", and each
# one-line "deb" entry (sources.list, sources.list.d/*.list) gets its "deb-src" twin, with the
# same options, URI, suite and components, in a file of our own. Once there are deb-src entries,
# a second run changes nothing.
enable_deb_src() {
  local own="$apt_dir/sources.list.d/vrn-deb-src.list" lists=() deb822=() f twins
  for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    if [ -f "$f" ] && [ "$f" != "$own" ]; then lists+=("$f"); fi
  done
  for f in "$apt_dir"/sources.list.d/*.sources; do
    if [ -f "$f" ]; then deb822+=("$f"); fi
  done
  # /dev/null: grep reads no standard input when the machine has no such file.
  if grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /dev/null "${lists[@]}" "$own" ||
     grep -Eiqs '^types:(.*[[:space:]])?deb-src([[:space:]]|$)' /dev/null "${deb822[@]}"; then
    return 0
  fi
  for f in "${deb822[@]}"; do
    if grep -Eiq '^types:[[:space:]]*deb[[:space:]]*$' "$f"; then
      $SUDO sed -i --follow-symlinks -E 's/^(types:[[:space:]]*deb)[[:space:]]*$/\1 deb-src/I' "$f"
      echo "install-deps: source entries turned on in $f"
    fi
  done
  # apt reads a one-line entry up to its first "#". A CD has no sources to fetch.
  twins="$(awk '{ sub(/#.*/, "") } $1 == "deb" && $0 !~ /cdrom:/ { $1 = "deb-src"; if (!seen[$0]++) print }' \
           /dev/null "${lists[@]}")"
  if [ -n "$twins" ]; then
    printf '# deb-src twins of the deb entries of this machine, for tools/dev/install-deps.sh of VRN Launcher\n%s\n' \
      "$twins" | $SUDO tee "$own" >/dev/null
    echo "install-deps: source entries written to $own"
  fi
  if ! grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /dev/null "$own" &&
     ! grep -Eiqs '^types:(.*[[:space:]])?deb-src([[:space:]]|$)' /dev/null "${deb822[@]}"; then
    echo "install-deps: no deb entry in $apt_dir to take source entries from; the MinGW build of zstd" \
         "needs deb-src entries (add them by hand)" >&2
  fi
}
enable_deb_src
[ "$sources_only" = 0 ] || exit 0

$SUDO apt-get update -q
# shellcheck disable=SC2046  # one package name a word
$SUDO apt-get install -y -q --no-install-recommends $(sed 's/#.*//' "$(dirname "$0")/debian-packages.txt")
