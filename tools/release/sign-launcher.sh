#!/usr/bin/env bash
# sign-launcher.sh IN OUT (--pkcs12 FILE | --cert PEM --key PEM) [--password-file FILE]
#                  [--timestamp URL] [--url URL]
# sign-launcher.sh --check (--pkcs12 FILE | --cert PEM --key PEM) [--password-file FILE] ...
# Signs the Windows executable IN with Authenticode (SHA-256) into OUT, with osslsigncode: a
# PKCS#12 file, or a certificate chain and its key as PEM files; the password of the PKCS#12 file
# or of an encrypted key is read from --password-file (never from the command line, where other
# users of the machine could read it). --timestamp: an RFC 3161 time-stamping service, so that the
# signature outlives the certificate. --url: the publisher's site, shown in Windows' dialogs.
# The password file must be the owner's alone (mode 600 or stricter). --check: only checks the
# credentials and the tools, signs nothing; tools/release/release.sh runs it before the build and
# signs VRN_Launcher.unsigned.exe with this script after it.
set -euo pipefail
usage() {
  echo "usage: sign-launcher.sh (IN OUT | --check) (--pkcs12 FILE | --cert PEM --key PEM) [--password-file FILE]" \
       "[--timestamp URL] [--url URL]" >&2
  exit 2
}
check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1; in=""; out=""; shift
else
  [ $# -ge 2 ] || usage
  in="$1"; out="$2"; shift 2
fi
pkcs12=""; cert=""; key=""; password=""; timestamp=""; url=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --pkcs12) pkcs12="$2" ;;
    --cert) cert="$2" ;;
    --key) key="$2" ;;
    --password-file) password="$2" ;;
    --timestamp) timestamp="$2" ;;
    --url) url="$2" ;;
    *) usage ;;
  esac
  shift 2
done
if [ -n "$pkcs12" ] && [ -z "$cert$key" ]; then
  credentials=(-pkcs12 "$pkcs12")
elif [ -z "$pkcs12" ] && [ -n "$cert" ] && [ -n "$key" ]; then
  credentials=(-certs "$cert" -key "$key")
else
  echo "sign-launcher: give either --pkcs12, or both --cert and --key" >&2
  exit 2
fi
command -v osslsigncode >/dev/null || { echo "sign-launcher: osslsigncode is missing (tools/dev/install-deps.sh)" >&2; exit 1; }
for f in "$in" "$pkcs12" "$cert" "$key" "$password"; do
  if [ -n "$f" ] && [ ! -r "$f" ]; then echo "sign-launcher: cannot read $f" >&2; exit 1; fi
done
if [ -n "$password" ]; then
  # A password that other users of the machine can read is no longer a secret.
  mode="$(stat -L -c %a "$password")"
  if (( 8#$mode & 8#077 )); then
    echo "sign-launcher: the password file $password is open to other users of this machine" \
         "(mode $mode); make it yours alone first: chmod 600 '$password'" >&2
    exit 1
  fi
fi
[ "$check_only" = 0 ] || exit 0
args=(sign "${credentials[@]}" -h sha256 -n "VRN Launcher")
# Without a password file, an empty password: an encrypted key then fails at once instead of
# asking on the terminal in the middle of a build.
if [ -n "$password" ]; then args+=(-readpass "$password"); else args+=(-pass ""); fi
[ -z "$url" ] || args+=(-i "$url")
[ -z "$timestamp" ] || args+=(-ts "$timestamp")
# Written beside OUT and renamed, so that OUT is never a half-signed file.
tmp="$out.signing.$$"
trap 'rm -f "$tmp" "$tmp.log"' EXIT
if ! osslsigncode "${args[@]}" -in "$in" -out "$tmp" >"$tmp.log" 2>&1; then
  cat "$tmp.log" >&2
  rm -f "$tmp.log"
  echo "sign-launcher: osslsigncode could not sign $in" >&2
  exit 1
fi
rm -f "$tmp.log"
mv -f "$tmp" "$out"
echo "sign-launcher: $out signed (Authenticode, SHA-256${timestamp:+, time-stamped by $timestamp})"
