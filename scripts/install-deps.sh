#!/usr/bin/env bash
# Installs every Debian package Pagelark needs to build, test, benchmark and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libpcre2-dev libsqlite3-dev nettle-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libpoppler-glib-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libayatana-appindicator3-dev
  xvfb xauth xdotool imagemagick openbox x11-utils dbus-daemon
  zip unzip p7zip-full icoutils mingw-w64 python3
  dpkg-dev desktop-file-utils lintian
  weston xwayland
  clang libclang-rt-14-dev clang-tidy
  node-typescript
)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
