#!/usr/bin/env bash
# make-update-publications.sh TOOL KEYS_DIR LAUNCHER OUT: the publications the update-run tests
# serve, made by TOOL (vrn-publish) for the launcher executable LAUNCHER:
#   games/g1, games/g2         two versions of a small game (games.py, update_run_games): g2 changes, adds, drops and shares
#                              files, and turns the file Media/video into the folder Media/video/
#   s1     g1, sequence 1, version 1.0.0        s2      g2, sequence 2, version 2.0.0
#   s3text g2, sequence 3, a new announcement    s2key2  as s2, signed with the second key
#   s2bad  s2 with both its signatures damaged  s4back  g1 again, sequence 4 (the folder turns back
#                                               into a file)
#   sself  g1, sequence 1, naming launcher-next (LAUNCHER with bytes appended: another build that
#          runs the same), which is also left as OUT/launcher-next
# Everything but s1/s2/… is signed with the first development key. OUT appears whole.
set -euo pipefail
tool="$1"; keys="$2"; launcher="$3"; out="$4"
if [ ! -x "$tool" ]; then
  echo "vrn-publish is not built ($tool): the update-run tests' publications cannot be made" \
       "(the Windows build takes it from build/linux-asan: build that first)" >&2
  exit 1
fi
tmp="$out.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp/games"
python3 "$(dirname "$0")/games.py" update-run "$tmp/games"
cp "$launcher" "$tmp/launcher-next"
printf '\n# another build of the launcher\n' >> "$tmp/launcher-next"
k1="$keys/dev-key-1.pem"; k2="$keys/dev-key-2.pem"
publish() {  # publish SERVER GAME SEQUENCE VERSION KEY LAUNCHER [ARGS...]
  local server="$1" game="$2" sequence="$3" version="$4" key="$5" exe="$6"; shift 6
  "$tool" publish --game "$tmp/games/$game" --launcher "$exe" --version "$version" --key "$key" \
    --out "$tmp/$server" --sequence "$sequence" --level 3 "$@" > /dev/null
}
publish s1 g1 1 1.0.0 "$k1" "$launcher"
publish s2 g2 2 2.0.0 "$k1" "$launcher"
publish s3text g2 3 2.0.0 "$k1" "$launcher" --announcement "Anunț nou pentru jucători"
publish s2key2 g2 2 2.0.0 "$k2" "$launcher"
publish s4back g1 4 1.0.0 "$k1" "$launcher"
publish sself g1 1 1.0.0 "$k1" "$tmp/launcher-next"
# The patch series: p1 (g3), p2 (g4, patches from p1), p3 (g5, patches from p1 and p2), and p3one
# (g5 again, patches only from the version before it).
publish series g3 1 1.0.0 "$k1" "$launcher"
cp -a "$tmp/series" "$tmp/p1"
publish series g4 2 2.0.0 "$k1" "$launcher"
cp -a "$tmp/series" "$tmp/p2"
cp -a "$tmp/series" "$tmp/series-one"
publish series g5 3 3.0.0 "$k1" "$launcher"
mv "$tmp/series" "$tmp/p3"
publish series-one g5 3 3.0.0 "$k1" "$launcher" --petice 1
mv "$tmp/series-one" "$tmp/p3one"
# p2 with its patch damaged on the server (one byte in its middle).
cp -a "$tmp/p2" "$tmp/p2bad"
python3 - "$tmp/p2bad" <<'PY'
import os, sys
root = sys.argv[1]
patches = [l.split()[3] for l in open(os.path.join(root, "manifest.txt")) if l.startswith("petic ")]
assert patches, "p2 has no patch"
with open(os.path.join(root, "f", patches[0] + ".zst"), "r+b") as f:
    f.seek(os.path.getsize(f.name) // 2)
    byte = f.read(1)[0]
    f.seek(-1, 1)
    f.write(bytes([byte ^ 0xFF]))
PY
cp -a "$tmp/s2" "$tmp/s2bad"
# Every bit of one byte flipped: writing a fixed byte there would change nothing in the one
# signature in 256 that already holds it (seen once, in a fresh build).
python3 - "$tmp/s2bad/manifest.txt.sig" "$tmp/s2bad/semnaturi/"*.sig <<'PY'
import sys
for path in sys.argv[1:]:
    with open(path, "r+b") as f:
        f.seek(100)
        byte = f.read(1)[0]
        f.seek(100)
        f.write(bytes([byte ^ 0xFF]))
PY
if [ -e "$out" ]; then mv -T "$out" "$out.old.$$"; fi
mv -T "$tmp" "$out"
rm -rf "$out.old.$$"
