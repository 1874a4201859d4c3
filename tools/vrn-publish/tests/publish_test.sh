#!/usr/bin/env bash
# publish_test.sh CASE TOOL KEYS_DIR WORK_DIR: one group of checks of vrn-publish.
# CASE: publish-verify | republish | refusals | verify-catches | keygen | usage | patches |
#       patch-history | patch-shift.
# KEYS_DIR holds the development keys; WORK_DIR is emptied and used for this case only.
set -u
case_name="$1"; tool="$2"; keys="$3"; work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
games="$here/../../e2e/games.py"  # every generated game
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run EXPECTED_RC ARGS...: runs the tool, keeps stdout/stderr in out.txt/err.txt.
run() {
  local want="$1"; shift
  "$tool" "$@" > out.txt 2> err.txt
  local rc=$?
  if [ "$rc" != "$want" ]; then
    fail "exit $rc (wanted $want): vrn-publish $*"
    sed 's/^/  | /' out.txt err.txt
  fi
}
# expect_in FILE TEXT: FILE holds TEXT (fixed string).
expect_in() { grep -qF -- "$2" "$1" || { fail "$1 lacks: $2"; sed 's/^/  | /' "$1"; }; }
# Every name, kind, size, mode and time below a folder, and every file's hash.
snapshot() {
  (cd "$1" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# A game folder, a launcher and a first publication signed with the second development key.
setup() {
  python3 "$games" counted game 300
  (yes "VRN_Launcher de test" || true) | head -c 300000 > launcher.exe
  run 0 publish --game game --launcher launcher.exe --version 1.0.0 --key "$keys/dev-key-2.pem" --out srv \
    --level 3 "$@"
}
publish() {  # publish EXPECTED_RC [ARGS...] with the usual game, launcher and key
  local want="$1"; shift
  run "$want" publish --game game --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv --level 3 "$@"
}
distinct_contents() {  # distinct file contents of the game folder plus the launcher
  { find game -type f -exec sha256sum {} +; sha256sum launcher.exe; } | cut -c1-64 | sort -u | wc -l
}
# The signature checked by the openssl tool, independently of the launcher's code.
openssl_verifies() {
  openssl dgst -sha256 -verify "$2" -signature "$1/manifest.txt.sig" "$1/manifest.txt" > /dev/null 2>&1
}
resign() {  # resign DIR: signs DIR/manifest.txt with the second development key, as openssl does, in both places
  openssl dgst -sha256 -sign "$keys/dev-key-2.pem" -out "$1/manifest.txt.sig" "$1/manifest.txt"
  cp "$1/manifest.txt.sig" "$(named_sig "$1/manifest.txt")"
}
# named_sig MANIFEST [SERVER_DIR]: the signature file named by that manifest's hash in SERVER_DIR
# (default: the manifest's folder).
named_sig() { echo "${2:-$(dirname "$1")}/semnaturi/$(sha256sum < "$1" | cut -c1-64).sig"; }
# player_text ID [VALUE...]: the player's text of ID as the tool's launcher-texts gives it, its
# conversions filled with the VALUEs in order (the harness's e2e.player_text, on this tool).
player_text() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import e2e
print(e2e.player_text(sys.argv[3], *sys.argv[4:], tool=sys.argv[2]))' "$here/../../e2e" "$tool" "$@"
}
verify_both() { run "$1" verify "$2" --pub "$keys/dev-key-1.pub.pem" --pub "$keys/dev-key-2.pub.pem"; }

case "$case_name" in
publish-verify)
  setup --announcement "Bună ziua… serverul e deschis"
  expect_in out.txt "sequence 1: 300 files"
  [ "$(ls srv/f | wc -l)" = "$(distinct_contents)" ] || fail "f/ holds $(ls srv/f | wc -l) files, not one per distinct content"
  [ "$(ls -A srv | tr '\n' ' ')" = "f istoric manifest.txt manifest.txt.sig semnaturi " ] || fail "srv holds: $(ls -A srv)"
  # The signature under the manifest's hash: the only file there, the same bytes, and openssl
  # verifies it on its own.
  [ "$(ls -A srv/semnaturi)" = "$(basename "$(named_sig srv/manifest.txt)")" ] || fail "semnaturi/ holds: $(ls -A srv/semnaturi)"
  cmp -s srv/manifest.txt.sig "$(named_sig srv/manifest.txt)" || fail "the hash-named signature is not manifest.txt.sig"
  openssl dgst -sha256 -verify "$keys/dev-key-2.pub.pem" -signature "$(named_sig srv/manifest.txt)" srv/manifest.txt \
    > /dev/null 2>&1 || fail "openssl does not verify the hash-named signature"
  [ -z "$(ls -A srv/f | grep -v -E '^[0-9a-f]{64}\.zst$')" ] || fail "stray files in srv/f"
  [ "$(stat -c %s srv/manifest.txt.sig)" = 384 ] || fail "signature is not 384 bytes"
  openssl_verifies srv "$keys/dev-key-2.pub.pem" || fail "openssl does not verify the signature"
  [ "$(head -3 srv/manifest.txt | tr '\n' '|')" = "VRN-MANIFEST 1|secventa 1|versiune 1.0.0|" ] || fail "header lines"
  [ "$(sed -n 4p srv/manifest.txt)" = "anunt Bună ziua… serverul e deschis" ] || fail "announcement line"
  grep -q $'\r' srv/manifest.txt && fail "CR in the manifest"
  paths="$(grep '^fisier ' srv/manifest.txt | cut -d' ' -f2)"
  [ "$paths" = "$(cd game && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" ] || fail "paths are not the game's files in byte order"
  # Each file's line names its own size and hash.
  line="$(grep '^fisier Data/fisier-12.dat ' srv/manifest.txt)"
  [ "$(echo "$line" | cut -d' ' -f3-4)" = "$(sha256sum < game/Data/fisier-12.dat | cut -c1-64) $(stat -c %s game/Data/fisier-12.dat)" ] ||
    fail "line of Data/fisier-12.dat: $line"
  [ "$(grep '^launcher ' srv/manifest.txt | cut -d' ' -f2-3)" = "$(sha256sum < launcher.exe | cut -c1-64) 300000" ] || fail "launcher line"
  # The zstd tool reads the frames too, with the launcher's window limit.
  big="$(grep "^fisier " srv/manifest.txt | sort -k6 -n | tail -1 | cut -d" " -f5)"
  zstd -q -d --memory=128MB -c "srv/f/$big.zst" | cmp -s - game/bin/fisier-1.dat || fail "zstd does not give back the largest file"
  verify_both 0 srv
  expect_in out.txt "ok: version 1.0.0, sequence 1, 300 files"
  expect_in out.txt "signed with --pub #2"
  ;;

republish)
  setup
  before="$(cd srv/f && sha256sum * | LC_ALL=C sort)"
  old_count=$(ls srv/f | wc -l)
  echo "continut schimbat" > game/bin/fisier-1.dat
  echo "un fisier nou" > game/Data/nou.txt
  rm game/sunete/fisier-4.dat
  # Another level: contents already published keep their .zst instead of being made again.
  run 0 publish --game game --launcher launcher.exe --version 1.0.1 --key "$keys/dev-key-2.pem" --out srv --level 5
  expect_in out.txt "sequence 2: 300 files"
  expect_in out.txt "(2 new .zst files"
  [ "$(ls srv/f | wc -l)" = $((old_count + 2)) ] || fail "f/ grew from $old_count to $(ls srv/f | wc -l), not by 2"
  after="$(cd srv/f && sha256sum * | LC_ALL=C sort)"
  [ -z "$(comm -23 <(echo "$before") <(echo "$after"))" ] || fail "an earlier .zst changed or vanished"
  grep -q '^fisier Data/nou.txt ' srv/manifest.txt || fail "new file not in the manifest"
  grep -q '^fisier sunete/fisier-4.dat ' srv/manifest.txt && fail "deleted file still in the manifest"
  verify_both 0 srv
  # The same sequence again is allowed (launchers accept it); the default then counts on.
  publish 0 --version 1.0.1 --sequence 2
  expect_in out.txt "sequence 2:"
  publish 0 --version 1.0.2
  expect_in out.txt "sequence 3:"
  verify_both 0 srv
  # A damaged .zst (an upload cut short) is made again, not trusted by its name.
  z="$(grep '^fisier Data/fisier-12.dat ' srv/manifest.txt | cut -d' ' -f5)"
  good="$(sha256sum < "srv/f/$z.zst")"
  truncate -s 10 "srv/f/$z.zst"
  publish 0 --version 1.0.3
  [ "$(sha256sum < "srv/f/$z.zst")" = "$good" ] || fail "the truncated f/$z.zst was kept"
  verify_both 0 srv
  # Every manifest published keeps its signature under its hash; none is deleted, and the same
  # manifest signed again with the same key writes the same bytes, without a word.
  [ "$(ls srv/semnaturi | wc -l)" = 4 ] || fail "semnaturi/ holds $(ls srv/semnaturi | wc -l) files for 4 manifests"
  for m in srv/istoric/manifest-*.txt; do
    openssl dgst -sha256 -verify "$keys/dev-key-2.pub.pem" -signature "$(named_sig "$m" srv)" "$m" > /dev/null 2>&1 ||
      fail "no verifying signature under the hash of $m"
  done
  grep -q "held another signature" err.txt && fail "a republish of the same manifest warned: $(cat err.txt)"
  # The same manifest signed with the other key: its signature replaces the one under that name,
  # which a cache may still hold; the publisher is told.
  run 0 publish --game game --launcher launcher.exe --version 1.0.3 --sequence 4 --key "$keys/dev-key-1.pem" \
    --out srv --level 3
  expect_in err.txt "$(named_sig srv/manifest.txt) held another signature of this manifest; replaced"
  cmp -s srv/manifest.txt.sig "$(named_sig srv/manifest.txt)" || fail "the hash-named signature is not the new one"
  verify_both 0 srv
  expect_in out.txt "signed with --pub #1"
  ;;

refusals)
  setup --sequence 5
  before="$(snapshot srv)"
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.pem 2> /dev/null
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -pkeyopt rsa_keygen_pubexp:3 -out rsa3072e3.pem 2> /dev/null
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem 2> /dev/null
  printf '%401s' "" | tr ' ' 'a' > a401.txt
  # refuse EXPECTED_TEXT [how to spoil the game folder] -- [extra publish arguments]
  refuse() {
    local want="$1"; shift
    local spoil=() extra=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do spoil+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    extra=("$@")
    rm -rf g2 && cp -a game g2
    if [ ${#spoil[@]} -gt 0 ]; then (cd g2 && eval "${spoil[*]}"); fi
    run 1 publish --game g2 --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv --level 3 \
      --version 2.0.0 "${extra[@]}"
    expect_in err.txt "$want"
    expect_in err.txt "nothing was written"
    [ "$(snapshot srv)" = "$before" ] || fail "srv changed after a refusal ($want)"
  }
  refuse "_descarcari/x: the launcher refuses this path" "mkdir _descarcari && touch _descarcari/x"
  refuse "bin/nul.dll: the launcher refuses this path" "touch bin/nul.dll"
  refuse "x.: the launcher refuses this path" "touch x."
  refuse "cu spatiu.txt: the launcher refuses this path" "touch 'cu spatiu.txt'"
  refuse "vrn_cache.txt: the launcher refuses this path" "touch vrn_cache.txt"
  for name in vrn_cache.txt.tmp VRN_INSTALAT.SIG.tmp vrn_instalat.txt.TMP _aplicare.txt.tmp; do
    refuse "$name: the launcher writes its own state files under this name" "touch $name"
  done
  refuse "Data/a.pak and data/A.PAK: the launcher takes them for the same file" \
    "touch Data/a.pak && mkdir data && touch data/A.PAK"
  refuse "bin/legatura: a symbolic link" "ln -s fisier-1.dat bin/legatura"
  refuse "Data/afara: a symbolic link" "ln -s / Data/afara"
  for v in 1.2 1.2.3.4 1.2.x .1.2 1.2.3. 1234567890.12.34 ""; do
    refuse "--version \"$v\": must be digits.digits.digits" -- --version "$v"
  done
  refuse "--announcement: the announcement is 401 bytes" -- --announcement "$(cat a401.txt)"
  refuse "--announcement: the announcement holds a line break" -- --announcement $'prima\na doua'
  refuse "--announcement: the announcement holds a line break" -- --announcement $'prima\ra doua'
  refuse "--announcement: the announcement is not valid UTF-8" -- --announcement $'bun\xffa'
  refuse "--sequence 4 is lower than the published sequence 5" -- --sequence 4
  refuse "is RSA-2048, the launcher needs RSA-3072" -- --key rsa2048.pem
  refuse "public exponent is 3, the launcher needs 65537" -- --key rsa3072e3.pem
  refuse "the key is not an RSA key" -- --key ec.pem
  refuse "not a PEM private key" -- --key "$keys/dev-key-2.pub.pem"
  refuse "lies inside the game folder" -- --out g2/srv
  if [ "$(id -u)" != 0 ]; then
    refuse "(cannot read the file)" "chmod 000 Data/fisier-12.dat"
  fi
  # Several causes at once are all named, and a folder that did not exist is not created.
  rm -rf g2 && cp -a game g2 && touch g2/x. g2/con.txt
  run 1 publish --game g2 --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv-nou --version 1.0 \
    --announcement $'a\nb'
  expect_in err.txt "x.: the launcher refuses this path"
  expect_in err.txt "con.txt: the launcher refuses this path"
  expect_in err.txt "--version \"1.0\""
  expect_in err.txt "line break"
  [ -e srv-nou ] && fail "a refused publication created its folder"
  # The 400-byte announcement is the largest allowed; the folder is untouched before this.
  publish 0 --version 2.0.0 --announcement "$(head -c 400 a401.txt)"
  verify_both 0 srv
  ;;

verify-catches)
  setup
  verify_both 0 srv
  zst_of() { grep "^fisier $1 " srv/manifest.txt | cut -d' ' -f5; }
  # catch NAME EXPECTED_TEXT [verify keys...]: verifies copy NAME (already spoiled) and wants exit 1.
  catch() {
    local dir="$1" want="$2"; shift 2
    if [ $# -eq 0 ]; then verify_both 1 "$dir"; else run 1 verify "$dir" "$@"; fi
    expect_in out.txt "$want"
  }
  cp -a srv flipped
  z="$(zst_of Data/fisier-12.dat)"
  size=$(stat -c %s "flipped/f/$z.zst")
  printf '\x5a' | dd of="flipped/f/$z.zst" bs=1 seek=$((size / 2)) conv=notrunc status=none
  catch flipped "f/$z.zst (Data/fisier-12.dat): SHA-256 "
  cp -a srv missing
  z="$(zst_of bin/fisier-1.dat)"
  rm "missing/f/$z.zst"
  catch missing "f/$z.zst (bin/fisier-1.dat): missing"
  cp -a srv tampered
  sed -i 's/^versiune 1.0.0$/versiune 1.0.9/' tampered/manifest.txt
  catch tampered "manifest.txt.sig: the signature does not verify with any given key"
  cp -a srv crlf
  sed -i 's/$/\r/' crlf/manifest.txt
  catch crlf "manifest.txt.sig: the signature does not verify with any given key"
  # The signature under the manifest's hash: missing, or not this manifest's; and manifest.txt.sig
  # must verify too, for launchers that know only that one.
  cp -a srv nonamed
  rm "$(named_sig nonamed/manifest.txt)"
  catch nonamed "semnaturi/$(sha256sum < srv/manifest.txt | cut -c1-64).sig: missing"
  cp -a srv wrongnamed
  openssl dgst -sha256 -sign "$keys/dev-key-2.pem" -out "$(named_sig wrongnamed/manifest.txt)" game/Data/fisier-12.dat
  catch wrongnamed "semnaturi/$(sha256sum < srv/manifest.txt | cut -c1-64).sig: the signature does not verify with any given key"
  cp -a srv oldfixed
  cp wrongnamed/semnaturi/*.sig oldfixed/manifest.txt.sig
  catch oldfixed "manifest.txt.sig: the signature does not verify with any given key"
  grep -q "^semnaturi/" out.txt && fail "a good hash-named signature was reported: $(cat out.txt)"
  # A folder an older tool published, without semnaturi/: launchers use manifest.txt.sig, as verify says.
  cp -a srv older
  rm -r older/semnaturi
  verify_both 0 older
  expect_in out.txt "note: no semnaturi/ folder (published by an older tool): launchers use manifest.txt.sig alone"
  catch srv "manifest.txt.sig: the signature does not verify with any given key" --pub "$keys/dev-key-1.pub.pem"
  expect_in out.txt "the launcher would say: $(player_text SignatureInvalid))"
  # A manifest the parser refuses, correctly signed: the parser's own words, as the launcher shows them.
  cp -a srv noheader
  sed -i '1s/.*/VRN-MANIFEST 2/' noheader/manifest.txt
  resign noheader
  catch noheader "manifest.txt: $(player_text ManifestInvalid "antet necunoscut")"
  cp -a srv dup
  sed -i 's|^fisier Data/fisier-12.dat |fisier DATA/FISIER-0.DAT |' dup/manifest.txt
  resign dup
  catch dup "manifest.txt: $(player_text ManifestInvalid "cale: DATA/FISIER-0.DAT")"
  # A frame that needs a 256 MiB window, and a frame that holds other content than its line says.
  cp -a srv window
  (yes "fereastra mare" || true) | head -c 5000 | zstd -q --long=28 -c > big.zst
  zsha="$(sha256sum < big.zst | cut -c1-64)"
  cp big.zst "window/f/$zsha.zst"
  sed -i "s|^launcher .*|launcher $(head -c 5000 < <(yes "fereastra mare") | sha256sum | cut -c1-64) 5000 $zsha $(stat -c %s big.zst)|" window/manifest.txt
  resign window
  catch window "f/$zsha.zst (VRN_Launcher.exe): zstd: Frame requires too much memory for decoding"
  cp -a srv other
  sed -i "s|^launcher [0-9a-f]* |launcher $(printf '%064d' 0) |" other/manifest.txt
  resign other
  catch other "(VRN_Launcher.exe): decompresses to SHA-256 "
  ;;

keygen)
  run 0 keygen k
  id="$(cat out.txt)"
  [[ "$id" =~ ^[0-9a-f]{8}$ ]] || fail "key id '$id'"
  [ "$(stat -c %a k/vrn-key.pem)" = 600 ] || fail "private key mode $(stat -c %a k/vrn-key.pem)"
  modulus="$(openssl rsa -pubin -in k/vrn-key.pub.pem -noout -modulus | sed 's/^Modulus=//')"
  [ ${#modulus} = 768 ] || fail "modulus of ${#modulus} hex digits"
  [ "$(printf '%b' "$(printf '%s' "$modulus" | sed 's/../\\x&/g')" | sha256sum | cut -c1-8)" = "$id" ] || fail "key id is not SHA-256 of the modulus"
  openssl rsa -pubin -in k/vrn-key.pub.pem -noout -text | grep -q 'Exponent: 65537' || fail "exponent"
  before="$(snapshot k)"
  run 1 keygen k
  expect_in err.txt "already exists"
  [ "$(snapshot k)" = "$before" ] || fail "a second keygen touched the keys"
  python3 "$games" counted game 5
  echo launcher > launcher.exe
  run 0 publish --game game --launcher launcher.exe --version 1.0.0 --key k/vrn-key.pem --out srv --level 3
  expect_in out.txt "key $id"
  run 0 verify srv --pub k/vrn-key.pub.pem
  run 1 verify srv --pub "$keys/dev-key-2.pub.pem"
  ;;

usage)
  run 2
  run 0 --help
  expect_in out.txt "vrn-publish publish --game DIR"
  expect_in out.txt "an equal one is"
  expect_in out.txt "--petice N"
  run 2 frobnicate
  run 2 keygen
  run 2 publish --game g --launcher l --version 1.0.0 --key k
  expect_in err.txt "publish needs --game, --launcher, --version, --key and --out"
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out o --colour blue
  expect_in err.txt "unknown option --colour"
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out o --level 0
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out o --petice 101
  expect_in err.txt "--petice needs a number from 0 to 100"
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out o --petice=-1
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out o --sequence -3
  run 2 publish --game g --launcher l --version 1.0.0 --key k --out
  run 2 verify srv
  run 2 verify --pub k.pem
  run 2 own-names extra
  run 0 own-names
  [ "$(tr '\n' ' ' < out.txt)" = "installed vrn_instalat.txt signature vrn_instalat.sig state vrn_cache.txt journal _aplicare.txt downloads _descarcari/ " ] ||
    fail "own-names printed: $(cat out.txt)"
  # The texts: one "Id<TAB>text" line per id, no id twice, a backslash in a text written as two.
  run 2 launcher-texts extra
  run 0 launcher-texts
  [ "$(grep -cvP '^[A-Za-z]+\t.+$' out.txt)" = 0 ] || fail "launcher-texts printed a line without id and text"
  [ -z "$(cut -f1 out.txt | sort | uniq -d)" ] || fail "launcher-texts printed an id twice"
  grep -qF 'C:\\Jocuri\\VRN' out.txt || fail "launcher-texts left a backslash unescaped"
  run 2 log-path extra
  run 0 log-path
  [ "$(cat out.txt)" = "TheEmbersOfTavolen/Launcher/VRN_Launcher.log" ] || fail "log-path printed: $(cat out.txt)"
  [ -e o ] && fail "a usage error created a folder"
  ;;

patches)
  (yes "VRN_Launcher de test" || true) | head -c 300000 > launcher.exe
  # pub V VERSION [ARGS...]: publishes version V of the patch game (games.py versions) into srv; vV keeps its files.
  pub() {
    local v="$1" version="$2"; shift 2
    rm -rf game && python3 "$games" versions game "$v"
    rm -rf "v$v" && cp -a game "v$v"
    publish 0 --version "$version" "$@"
  }
  sha() { sha256sum < "$1" | cut -c1-64; }
  pairs() { grep '^petic ' "${1:-srv}/manifest.txt" | cut -d' ' -f2-3 | LC_ALL=C sort; }
  zst_size_of() { grep "^fisier [^ ]* $1 " srv/manifest.txt | head -1 | cut -d' ' -f6; }
  # applies OLD_FILE NEW_FILE: the listed patch between their contents, decoded by the zstd tool
  # (one segment, one slice: all of OLD), gives NEW. Sets patch_size.
  applies() {
    local line pz
    line="$(grep "^petic $(sha "$1") $(sha "$2") " srv/manifest.txt)"
    pz="$(echo "$line" | cut -d' ' -f4)"
    patch_size="$(echo "$line" | cut -d' ' -f5)"
    [ -n "$pz" ] || { fail "no patch from $1 to $2"; patch_size=0; return; }
    zstd -q -d --long=27 --patch-from="$1" -c "srv/f/$pz.zst" | cmp -s - "$2" || fail "the patch from $1 does not give $2"
  }
  # from_line VERSION CONTENTS WHOLE PATCHED BY_PATCH: the report's line for an earlier version.
  from_line() { echo "from version $1, sequence $2: $3 changed contents, $4 bytes of .zst files; with patches $5 bytes ($6 by patch)"; }

  pub 1 1.0.0
  [ -z "$(pairs)" ] || fail "a first publication lists patches"
  grep -q '^patches:' out.txt && fail "a first publication reports patches"
  cmp -s srv/istoric/manifest-1.txt srv/manifest.txt || fail "istoric/manifest-1.txt is not the published manifest"

  # --petice 0: the contents only.
  cp -a srv srv0
  before=$(ls srv0/f | wc -l)
  rm -rf game && python3 "$games" versions game 2
  run 0 publish --game game --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv0 --level 3 --version 1.0.1 --petice 0
  [ -z "$(pairs srv0)" ] || fail "--petice 0 listed patches"
  [ "$(ls srv0/f | wc -l)" = $((before + 4)) ] || fail "--petice 0: f/ grew by $(($(ls srv0/f | wc -l) - before)), not by the 4 changed contents"
  grep -q -e '^patches:' -e '^from version' out.txt && fail "--petice 0 reports patches"

  # Version 2: the two large files that changed get patches; the noise, the unchanged and the
  # small file do not.
  pub 2 1.0.1
  [ "$(pairs)" = "$(printf '%s\n' "$(sha v1/Data/mare.pak) $(sha v2/Data/mare.pak)" \
    "$(sha v1/Data/Harta.pak) $(sha v2/Data/HARTA.pak)" | LC_ALL=C sort)" ] || fail "patches of version 2: $(pairs)"
  applies v1/Data/mare.pak v2/Data/mare.pak
  mare=$patch_size
  applies v1/Data/Harta.pak v2/Data/HARTA.pak
  harta=$patch_size
  mare_zst=$(zst_size_of "$(sha v2/Data/mare.pak)")
  # 4 KB of new noise and 777 inserted bytes; the rest is found in the old content.
  [ "$mare" -lt 12000 ] || fail "the patch of Data/mare.pak is $mare bytes (its .zst $mare_zst)"
  expect_in out.txt "patches: 2 listed (2 new, $((mare + harta)) bytes; 0 kept from earlier publications), 1 more than half their .zst not kept"
  # The launcher and 5 files of version 1, the 4 changed contents and the 2 patches: the noise's
  # patch and every temporary file are gone.
  [ "$(ls -A srv/f | wc -l)" = 12 ] || fail "f/ holds $(ls -A srv/f | wc -l) files, not 12: $(ls -A srv/f)"
  [ "$(ls -A srv | tr '\n' ' ')" = "f istoric manifest.txt manifest.txt.sig semnaturi " ] || fail "srv holds: $(ls -A srv)"
  changed=0
  for f in Data/mare.pak Data/HARTA.pak Data/zgomot.pak Data/mic.dat; do
    changed=$((changed + $(zst_size_of "$(sha "v2/$f")")))
  done
  harta_zst=$(zst_size_of "$(sha v2/Data/HARTA.pak)")
  expect_in out.txt "$(from_line 1.0.0 1 4 $changed $((changed - mare_zst - harta_zst + mare + harta)) 2)"
  verify_both 0 srv
  expect_in out.txt "2 patches ($((mare + harta)) bytes)"
  cp -a srv srv2

  # Version 3: patches from each earlier version whose content differs; the map's content did not
  # change since version 2, so its patch from version 1 is the same pair and is kept as it is.
  harta_line="$(grep '^petic ' srv/manifest.txt | grep " $(sha v2/Data/HARTA.pak) ")"
  pub 3 1.0.2
  [ "$(pairs)" = "$(printf '%s\n' "$(sha v1/Data/mare.pak) $(sha v3/Data/mare.pak)" \
    "$(sha v2/Data/mare.pak) $(sha v3/Data/mare.pak)" "$(sha v1/Data/Harta.pak) $(sha v3/Data/HARTA.pak)" |
    LC_ALL=C sort)" ] || fail "patches of version 3: $(pairs)"
  applies v1/Data/mare.pak v3/Data/mare.pak
  applies v2/Data/mare.pak v3/Data/mare.pak
  grep -qxF "$harta_line" srv/manifest.txt || fail "the map's patch from version 1 was not kept as it was"
  expect_in out.txt "(2 new,"
  expect_in out.txt "1 kept from earlier publications)"
  [ "$(grep '^from version' out.txt | cut -d, -f1 | tr '\n' '|')" = "from version 1.0.1|from version 1.0.0|" ] ||
    fail "report lines: $(grep '^from version' out.txt)"
  verify_both 0 srv

  # The same content again: the same patch lines, nothing new in f/.
  lines="$(grep '^petic ' srv/manifest.txt)"
  f_before="$(cd srv/f && sha256sum * | LC_ALL=C sort)"
  publish 0 --version 1.0.3
  [ "$(grep '^petic ' srv/manifest.txt)" = "$lines" ] || fail "republishing changed the patch lines"
  [ "$(cd srv/f && sha256sum * | LC_ALL=C sort)" = "$f_before" ] || fail "republishing changed f/"
  expect_in out.txt "(0 new, 0 bytes; 3 kept from earlier publications)"

  # verify reads the patch lines too.
  zpatch() { grep '^petic ' srv2/manifest.txt | grep " $(sha "$1") " | cut -d' ' -f4; }
  cp -a srv2 nopatch
  rm "nopatch/f/$(zpatch v2/Data/mare.pak).zst"
  verify_both 1 nopatch
  expect_in out.txt "f/$(zpatch v2/Data/mare.pak).zst (patch to $(sha v2/Data/mare.pak | cut -c1-8)): missing"
  cp -a srv2 othernew
  sed -i "s/^\(petic [0-9a-f]*\) $(sha v2/Data/mare.pak) /\1 $(sha v1/Data/mare.pak) /" othernew/manifest.txt
  resign othernew
  verify_both 1 othernew
  expect_in out.txt "1 patch line makes a content that no file of the manifest has; the launcher drops it"
  # A patch listed for a content of another size: its segments make the wrong number of bytes.
  cp -a srv2 othersize
  sed -i "s/^\(petic [0-9a-f]*\) $(sha v2/Data/mare.pak) /\1 $(sha v2/Data/HARTA.pak) /" othersize/manifest.txt
  resign othersize
  verify_both 1 othersize
  expect_in out.txt "makes $(stat -c %s v2/Data/mare.pak) bytes, the content it names has $(stat -c %s v2/Data/HARTA.pak)"
  ;;

patch-history)
  (yes "VRN_Launcher de test" || true) | head -c 300000 > launcher.exe
  sha() { sha256sum < "$1" | cut -c1-64; }
  fresh() {  # fresh V: srv holds version V published alone; game is version V; vV keeps it
    rm -rf srv game && python3 "$games" versions game "$1"
    rm -rf "v$1" && cp -a game "v$1"
    publish 0 --version "1.0.$1"
  }
  next() {  # next V [EXPECTED_RC]: game becomes version V and is published into srv
    rm -rf game && python3 "$games" versions game "$1"
    rm -rf "v$1" && cp -a game "v$1"
    publish "${2:-0}" --version "1.0.$1"
  }
  has_patch() { grep -q "^petic $(sha "$1") $(sha "$2") " srv/manifest.txt; }

  # A folder an older tool published: its manifest.txt is the first entry of the history.
  fresh 1
  rm -r srv/istoric
  cp srv/manifest.txt old-manifest.txt
  next 2
  has_patch v1/Data/mare.pak v2/Data/mare.pak || fail "no patch from the manifest an older tool published"
  cmp -s srv/istoric/manifest-1.txt old-manifest.txt || fail "istoric/manifest-1.txt is not the earlier manifest"
  cmp -s srv/istoric/manifest-2.txt srv/manifest.txt || fail "istoric/manifest-2.txt is not the new manifest"
  [ "$(ls -A srv/istoric | tr '\n' ' ')" = "manifest-1.txt manifest-2.txt " ] || fail "istoric holds: $(ls -A srv/istoric)"
  [ "$(ls -A srv | tr '\n' ' ')" = "f istoric manifest.txt manifest.txt.sig semnaturi " ] || fail "stray files in srv: $(ls -A srv)"
  verify_both 0 srv

  # A history entry above the live sequence (its publish stopped before the manifest): no player
  # has that version, so nothing is patched from it.
  fresh 1
  cp -a srv srv-stopped
  rm -rf game && python3 "$games" versions game 2 && rm -rf v2 && cp -a game v2
  run 0 publish --game game --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv-stopped --level 3 \
    --version 1.0.2 --sequence 5
  cp srv-stopped/istoric/manifest-5.txt srv/istoric/
  cp -n srv-stopped/f/* srv/f/
  next 3
  expect_in err.txt "istoric/manifest-5.txt: above the published sequence, never published"
  has_patch v1/Data/mare.pak v3/Data/mare.pak || fail "no patch from the live version"
  has_patch v2/Data/mare.pak v3/Data/mare.pak && fail "a patch from a version never published"

  # An earlier content whose .zst is gone: no patch from it, a warning, the rest as usual.
  fresh 1
  rm "srv/f/$(grep '^fisier Data/mare.pak ' srv/manifest.txt | cut -d' ' -f5).zst"
  next 2
  expect_in err.txt "no patch for Data/mare.pak from $(sha v1/Data/mare.pak | cut -c1-8): its earlier content cannot be made again"
  has_patch v1/Data/mare.pak v2/Data/mare.pak && fail "a patch from a content that is gone"
  has_patch v1/Data/Harta.pak v2/Data/HARTA.pak || fail "the other patch is missing"

  # Order: the contents and patches of f/, the history entry and manifest.txt are all in place
  # when the signature is written; here its replacement fails (a folder holds its name).
  fresh 1
  rm srv/manifest.txt.sig && mkdir -p srv/manifest.txt.sig/x
  next 2 1
  expect_in err.txt "manifest.txt was replaced but its signature may not match it"
  has_patch v1/Data/mare.pak v2/Data/mare.pak || fail "manifest.txt was not replaced before the signature"
  cmp -s srv/istoric/manifest-2.txt srv/manifest.txt || fail "the history entry was not written before the signature"
  [ -f "$(named_sig srv/manifest.txt)" ] || fail "the hash-named signature was not written before manifest.txt.sig"
  for z in $(grep -e '^fisier ' -e '^launcher ' srv/manifest.txt | awk '{print $(NF-1)}') \
           $(grep '^petic ' srv/manifest.txt | cut -d' ' -f4); do
    [ -f "srv/f/$z.zst" ] || fail "f/$z.zst is not there when the signature is written"
  done
  # The order of the writes themselves, where strace can show it: every name in f/ and its
  # folder's flush, then the signature under the manifest's hash, then the history entry, then
  # manifest.txt, then manifest.txt.sig.
  if command -v strace > /dev/null; then
    fresh 1
    rm -rf game && python3 "$games" versions game 2
    ASAN_OPTIONS=detect_leaks=0 strace -f -y -o trace.txt -e trace=rename,renameat,renameat2,fsync \
      "$tool" publish --game game --launcher launcher.exe --key "$keys/dev-key-2.pem" --out srv --level 3 \
      --version 1.0.2 > out.txt 2> err.txt || fail "publish under strace failed: $(cat err.txt)"
    at() { grep -n -E "$1" trace.txt | tail -1 | cut -d: -f1; }
    last_f=$(at 'rename\(.*, "srv/f/[0-9a-f]{64}\.zst"\)')
    f_sync=$(at 'fsync\([0-9]+</[^>]*/srv/f>')
    named=$(at 'rename\(.*, "srv/semnaturi/[0-9a-f]{64}\.sig"\)')
    history=$(at 'rename\(.*, "srv/istoric/manifest-2\.txt"\)')
    manifest=$(at 'rename\(.*, "srv/manifest\.txt"\)')
    signature=$(at 'rename\(.*, "srv/manifest\.txt\.sig"\)')
    [ -n "$last_f" ] && [ -n "$f_sync" ] && [ -n "$named" ] && [ -n "$history" ] && [ -n "$manifest" ] &&
      [ -n "$signature" ] && [ "$last_f" -lt "$f_sync" ] && [ "$f_sync" -lt "$named" ] && [ "$named" -lt "$history" ] &&
      [ "$history" -lt "$manifest" ] && [ "$manifest" -lt "$signature" ] ||
      { fail "order of writes (f/ $last_f, f/ flushed $f_sync, hash-named signature $named, history $history, manifest $manifest, signature $signature)"; grep -E 'rename|fsync' trace.txt | sed 's/^/  | /' | tail -20; }
    [ "$(grep -c '^petic ' srv/manifest.txt)" = 2 ] || fail "the publish under strace listed $(grep -c '^petic ' srv/manifest.txt) patches"
  else
    echo "note: strace is not installed; the order of the writes is checked only by the failed signature above"
  fi
  ;;

patch-shift)
  # 12 MiB inserted at the start of a 40 MiB file: every later segment's content lies 12 MiB
  # further back in the old file, beyond where a slice centred on the same offset reaches; the
  # anchors find it, so the patch is little more than the inserted bytes (noise, which nothing
  # makes smaller). Four segments, each checked by the launcher's ApplyPatch before it is kept.
  echo launcher > launcher.exe
  python3 "$games" shift sh 40 12
  mkdir -p game/Data
  mv sh/old.pak game/Data/mare.pak
  publish 0 --version 1.0.0 --level 1
  mv sh/new.pak game/Data/mare.pak
  publish 0 --version 1.0.1 --level 1
  size="$(grep '^petic ' srv/manifest.txt | cut -d' ' -f5)"
  [ -n "$size" ] || fail "no patch"
  [ -n "$size" ] && [ "$size" -lt $(( (12 << 20) + (256 << 10) )) ] || fail "the patch is $size bytes for 12 MiB inserted"
  verify_both 0 srv
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s)"
  exit 1
fi
cd / && rm -rf "$work"
echo "$case_name: ok"
