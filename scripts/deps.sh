#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Dunmarel.
# As root it runs apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6-dev libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev libfontconfig-dev libsqlite3-dev
  libzxing-dev qt6-image-formats-plugins qt6-multimedia-dev
  gnome-keyring dbus dbus-x11 libsecret-tools
  fonts-jetbrains-mono fonts-noto-color-emoji python3-fonttools python3-pil
  xvfb xauth
  desktop-file-utils appstream dpkg-dev libxml2-utils
  clang libclang-rt-14-dev
)

missing=()
# npm fetches the Inter Tight font files at build time; a machine may already have its own Node.js.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
