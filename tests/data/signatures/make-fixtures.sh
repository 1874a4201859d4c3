#!/usr/bin/env bash
# Writes the signature test fixtures of this folder with the openssl command-line tool and the
# development keys of keys/development-only/. PKCS#1 v1.5 signatures are deterministic, so a
# re-run gives identical files, except manifest.pss.sig (random salt) and manifest.other-key.sig
# (a fresh third key each run, made in a temporary folder and thrown away).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
keys="$here/../../../keys/development-only"
cd "$here"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A small manifest with LF line ends, a non-ASCII announcement and no trailing blank line.
printf '%s\n' \
  'VRN-MANIFEST 1' \
  'secventa 42' \
  'versiune 1.4.7' \
  'anunt Serverul revine la 18:00. Mulțumim pentru răbdare…' \
  'launcher 1111111111111111111111111111111111111111111111111111111111111111 2048000 2222222222222222222222222222222222222222222222222222222222222222 1024000' \
  'fisier Data/Paks/main.pak 3333333333333333333333333333333333333333333333333333333333333333 734003200 4444444444444444444444444444444444444444444444444444444444444444 512000000' \
  'fisier TheEmbersOfTavolen.exe 5555555555555555555555555555555555555555555555555555555555555555 88000000 6666666666666666666666666666666666666666666666666666666666666666 30000000' \
  > manifest.txt

sign() {  # sign KEY OUTPUT DGST-OPTIONS...
  local key="$1" out="$2"; shift 2
  openssl dgst "$@" -sign "$key" -out "$out" manifest.txt
}
sign "$keys/dev-key-1.pem" manifest.key1.sig -sha256
sign "$keys/dev-key-2.pem" manifest.key2.sig -sha256
sign "$keys/dev-key-1.pem" manifest.sha1.sig -sha1
sign "$keys/dev-key-1.pem" manifest.sha512.sig -sha512
sign "$keys/dev-key-1.pem" manifest.pss.sig -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$work/other-key.pem" 2>/dev/null
sign "$work/other-key.pem" manifest.other-key.sig -sha256

# The first key's good signature as text, as a careless upload might store it.
od -An -v -tx1 manifest.key1.sig | tr -d ' \n' > manifest.key1.sig.hex
printf '\n' >> manifest.key1.sig.hex
openssl base64 -A -in manifest.key1.sig > manifest.key1.sig.b64
printf '\n' >> manifest.key1.sig.b64

# The development keys' moduli as 384 raw big-endian bytes.
for n in 1 2; do
  hex="$(openssl rsa -pubin -in "$keys/dev-key-$n.pub.pem" -noout -modulus | sed 's/^Modulus=//')"
  printf '%b' "$(printf '%s' "$hex" | sed 's/../\\x&/g')" > "dev-key-$n.modulus.bin"
done

# Self-check: what must verify does, what must not does not.
for s in manifest.*.sig; do
  [ "$(stat -c %s "$s")" = 384 ] || { echo "$s is not 384 bytes" >&2; exit 1; }
done
for n in 1 2; do
  [ "$(stat -c %s "dev-key-$n.modulus.bin")" = 384 ] || { echo "dev-key-$n.modulus.bin is not 384 bytes" >&2; exit 1; }
  openssl dgst -sha256 -verify "$keys/dev-key-$n.pub.pem" -signature "manifest.key$n.sig" manifest.txt >/dev/null
done
if openssl dgst -sha256 -verify "$keys/dev-key-2.pub.pem" -signature manifest.key1.sig manifest.txt >/dev/null 2>&1; then
  echo "the first key's signature verifies with the second key" >&2; exit 1
fi
echo "fixtures written to $here"
