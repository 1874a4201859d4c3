#!/usr/bin/env bash
# Installs every Debian package that building and testing both platforms needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# deb-src entries are needed to fetch the zstd source package for the MinGW build.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    $SUDO tee /etc/apt/sources.list.d/vrn-deb-src.list >/dev/null <<'SRC'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
SRC
  fi
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential g++ cmake ninja-build ccache pkg-config git python3 ca-certificates \
  dpkg-dev xz-utils \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine64 xvfb xauth fonts-wine \
  libzstd-dev zstd libssl-dev openssl libcurl4-openssl-dev \
  googletest libgtest-dev \
  clang libclang-rt-14-dev \
  nginx curl \
  x11-apps x11-utils xdotool \
  ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
