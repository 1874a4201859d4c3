#!/usr/bin/env bash
# Runs tools/dev/install-deps.sh only when a package of tools/dev/debian-packages.txt is not installed, so
# that the README's commands work on a fresh machine and cost nothing on a prepared one.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck disable=SC2046  # one package name a word
packages=($(sed 's/#.*//' tools/dev/debian-packages.txt))
# One line per package; a package dpkg has never heard of makes the query fail.
if ! states="$(dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null)" ||
   [ "$(grep -cx installed <<< "$states")" != "${#packages[@]}" ]; then
  exec bash tools/dev/install-deps.sh
fi
exit 0
