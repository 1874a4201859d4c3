#!/usr/bin/env bash
# Writes the installed-state fixtures of this folder with the openssl command-line tool and the
# development keys of keys/development-only/. PKCS#1 v1.5 signatures are deterministic, so a re-run
# gives identical files.
#   valid.txt / valid.sig        a manifest signed with the first key
#   valid.key2.sig               the same manifest signed with the second key
#   edited.txt / edited.sig      valid.txt with one size changed by hand, and valid.txt's signature
#   invalid.txt / invalid.sig    a signed text that is not a valid manifest (version "1.2")
#   empty.sig                    zero bytes
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
keys="$here/../../../keys/development-only"
cd "$here"

# CRLF line ends and a trailing byte after the last line: the signature covers them as stored.
printf '%s\r\n' \
  'VRN-MANIFEST 1' \
  'secventa 17' \
  'versiune 2.3.1' \
  'anunt Actualizare instalată. Spor la joc…' \
  'launcher aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 2048000 bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb 1024000' \
  'fisier Data/Paks/main.pak cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc 734003200 dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd 512000000' \
  'fisier TheEmbersOfTavolen.exe eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee 88000000 ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff 30000000' \
  > valid.txt
printf '\n' >> valid.txt
openssl dgst -sha256 -sign "$keys/dev-key-1.pem" -out valid.sig valid.txt
openssl dgst -sha256 -sign "$keys/dev-key-2.pem" -out valid.key2.sig valid.txt

sed 's/ 88000000 / 88000001 /' valid.txt > edited.txt
cp valid.sig edited.sig

sed 's/^versiune 2\.3\.1/versiune 1.2/' valid.txt > invalid.txt
openssl dgst -sha256 -sign "$keys/dev-key-1.pem" -out invalid.sig invalid.txt

: > empty.sig

# Self-check: the edits took, and each signature verifies (or not) as intended.
cmp -s valid.txt edited.txt && { echo "edited.txt equals valid.txt" >&2; exit 1; }
cmp -s valid.txt invalid.txt && { echo "invalid.txt equals valid.txt" >&2; exit 1; }
openssl dgst -sha256 -verify "$keys/dev-key-1.pub.pem" -signature valid.sig valid.txt >/dev/null
openssl dgst -sha256 -verify "$keys/dev-key-2.pub.pem" -signature valid.key2.sig valid.txt >/dev/null
openssl dgst -sha256 -verify "$keys/dev-key-1.pub.pem" -signature invalid.sig invalid.txt >/dev/null
if openssl dgst -sha256 -verify "$keys/dev-key-1.pub.pem" -signature edited.sig edited.txt >/dev/null 2>&1; then
  echo "edited.txt still verifies" >&2; exit 1
fi
echo "fixtures written to $here"
