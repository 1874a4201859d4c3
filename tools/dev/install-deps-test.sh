#!/usr/bin/env bash
# install-deps-test.sh SOURCE_ROOT WORK_DIR: tools/dev/install-deps.sh turns on source entries from a
# machine's own apt entries, in stand-in apt folders (VRN_APT_DIR): deb822 files get deb-src in
# their Types, one-line deb entries get deb-src twins in a file of its own; a machine that has
# deb-src entries already is left alone, and a second run changes nothing. The script names no
# host of its own.
set -u
root="$1"; work="$2"
script="$root/tools/dev/install-deps.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

enable() {  # enable APT_DIR: the script's source-entry step alone, on APT_DIR
  VRN_APT_DIR="$1" bash "$script" --sources-only > "$1.out" 2>&1 || fail "$1: exit code $?: $(cat "$1.out")"
}
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

if grep -En '[A-Za-z0-9+.-]+://' "$script"; then fail "the script names a URL"; fi

# A machine of mixed entries, none of them deb-src.
apt=mixed
mkdir -p "$apt/sources.list.d"
cat > "$apt/sources.list" <<'EOF'
# the archive, as the installer left it
deb file:/srv/archive bookworm main contrib
deb	 file:/srv/archive   bookworm-updates main  # with a comment
#deb file:/srv/old bookworm main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
EOF
cat > "$apt/sources.list.d/extra.list" <<'EOF'
deb [arch=amd64 signed-by=/usr/share/keyrings/extra.gpg] file:/srv/extra stable main
deb file:/srv/archive bookworm main contrib
EOF
printf 'deb file:/srv/unread x main\n' > "$apt/sources.list.d/unread.list.disabled"
cat > "$apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: file:/srv/d822
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: file:/srv/d822-security
Suites: bookworm-security
Components: main
EOF
printf 'types: deb \nURIs: file:/srv/other\nSuites: stable\nComponents: main\n' > "$apt/sources.list.d/other.sources"
cp -a "$apt" "$apt.before"
enable "$apt"
printf '%s\n' "deb-src file:/srv/archive bookworm main contrib" \
  "deb-src file:/srv/archive bookworm-updates main" \
  "deb-src [arch=amd64 signed-by=/usr/share/keyrings/extra.gpg] file:/srv/extra stable main" > want.list
grep -v '^#' "$apt/sources.list.d/vrn-deb-src.list" 2>/dev/null | cmp -s want.list - ||
  fail "mixed: the deb-src twins are: $(cat "$apt/sources.list.d/vrn-deb-src.list" 2>&1)"
sed 's/^Types: deb$/Types: deb deb-src/' "$apt.before/sources.list.d/debian.sources" |
  cmp -s - "$apt/sources.list.d/debian.sources" || fail "mixed: debian.sources: $(cat "$apt/sources.list.d/debian.sources")"
printf 'types: deb deb-src\nURIs: file:/srv/other\nSuites: stable\nComponents: main\n' |
  cmp -s - "$apt/sources.list.d/other.sources" || fail "mixed: other.sources: $(cat "$apt/sources.list.d/other.sources")"
for f in sources.list sources.list.d/extra.list sources.list.d/unread.list.disabled; do
  cmp -s "$apt.before/$f" "$apt/$f" || fail "mixed: $f changed"
done
before="$(snapshot "$apt")"
enable "$apt"
[ "$(snapshot "$apt")" = "$before" ] || fail "mixed: a second run changed the folder"

# Machines the script must leave as they are: deb-src entries already there (one-line or deb822),
# or no entries at all (which it reports).
mkdir -p has-list/sources.list.d has-deb822/sources.list.d empty/sources.list.d
printf 'deb file:/srv/a stable main\n' > has-list/sources.list
printf '  deb-src file:/srv/a stable main\n' > has-list/sources.list.d/src.list
printf 'Types: deb\nURIs: file:/srv/a\nSuites: stable\nComponents: main\n' > has-list/sources.list.d/a.sources
printf 'deb file:/srv/a stable main\n' > has-deb822/sources.list
printf 'Types: deb-src deb\nURIs: file:/srv/a\nSuites: stable\nComponents: main\n' > has-deb822/sources.list.d/a.sources
printf '# deb file:/srv/a stable main\n' > empty/sources.list
for apt in has-list has-deb822 empty; do
  before="$(snapshot "$apt")"
  enable "$apt"
  [ "$(snapshot "$apt")" = "$before" ] || fail "$apt: the folder changed: $(cat "$apt.out")"
done
grep -q 'no deb entry' empty.out || fail "empty: no word about the missing entries: $(cat empty.out)"

# deb822 alone: no file of its own is written.
mkdir -p only-deb822/sources.list.d
printf 'Types: deb\nURIs: file:/srv/a\nSuites: stable\nComponents: main\n' > only-deb822/sources.list.d/a.sources
enable only-deb822
grep -qx 'Types: deb deb-src' only-deb822/sources.list.d/a.sources || fail "only-deb822: Types not turned on"
[ ! -e only-deb822/sources.list.d/vrn-deb-src.list ] || fail "only-deb822: a list of its own was written"

[ $failures -eq 0 ] || exit 1
echo "ok"
