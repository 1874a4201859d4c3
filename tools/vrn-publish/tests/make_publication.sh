#!/usr/bin/env bash
# make_publication.sh TOOL PRIVATE_KEY DIR COUNT
# The publication that the launcher's own tests read: DIR/game (COUNT files, games.py counted),
# DIR/VRN_Launcher.exe, DIR/server (made by TOOL, signed with PRIVATE_KEY) and DIR/key-id.txt
# (the key id computed by the openssl tool, independently of TOOL).
# Every run gives the same bytes (fixed content, level and sequence), so runs of this script in
# parallel, or tests reading while it runs, always see one whole publication.
# A missing TOOL is an error: the tests that read the publication must not pass without it.
set -euo pipefail
tool="$1"; key="$2"; dir="$3"; count="$4"
here="$(cd "$(dirname "$0")" && pwd)"
games="$here/../../e2e/games.py"  # every generated game

if [ ! -x "$tool" ]; then
  echo "the publishing tool is missing: $tool (the Windows build takes it from build/linux-asan: build that first)" >&2
  exit 1
fi

mkdir -p "$dir"
# The game folder is made again only when the generator (the harness's games) or the count
# changed; it appears whole (made aside, then renamed into place).
stamp="$(sha256sum < "$games" | cut -c1-16)-$count"
if [ ! -d "$dir/game" ] || [ "$(cat "$dir/game.stamp" 2>/dev/null)" != "$stamp" ]; then
  tmp="$dir/game.tmp.$$"
  rm -rf "$tmp"
  python3 "$games" counted "$tmp" "$count"
  if [ -d "$dir/game" ]; then mv -T "$dir/game" "$dir/game.old.$$"; fi
  mv -T "$tmp" "$dir/game" 2>/dev/null || rm -rf "$tmp"
  rm -rf "$dir/game.old.$$"
  printf '%s' "$stamp" > "$dir/game.stamp"
fi
if [ ! -f "$dir/VRN_Launcher.exe" ]; then
  (yes "VRN_Launcher de test" || true) | head -c 200000 > "$dir/VRN_Launcher.exe.tmp.$$"
  mv -f "$dir/VRN_Launcher.exe.tmp.$$" "$dir/VRN_Launcher.exe"
fi

"$tool" publish --game "$dir/game" --launcher "$dir/VRN_Launcher.exe" --version 1.2.3 --key "$key" \
  --out "$dir/server" --sequence 1 --level 3 --announcement "Actualizare de test: bună ziua…"

modulus="$(openssl pkey -in "$key" -pubout | openssl rsa -pubin -noout -modulus | sed 's/^Modulus=//')"
id="$(printf "%b" "$(printf "%s" "$modulus" | sed "s/../\\\\x&/g")" | sha256sum | cut -c1-8)"
printf '%s' "$id" > "$dir/key-id.txt.tmp.$$"
mv -f "$dir/key-id.txt.tmp.$$" "$dir/key-id.txt"
echo "key id $id"
