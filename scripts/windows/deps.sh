#!/usr/bin/env bash
# Installs what the Windows pass needs on Debian 12: the MinGW-w64 cross compilers (posix
# threads), Debian's Qt host tools (moc, rcc, uic of the same Qt), Wine, a private X server and
# xdotool for the window checks, the icon and zip tools, and what unpacks Debian's source
# packages and makes SQLite's single source (build-extras.sh). As root it runs apt-get;
# otherwise it prints the command to run. The SDK itself comes from scripts/windows/sdk.sh.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build
  qt6-base-dev qt6-base-dev-tools
  wine64 wine fonts-wine xvfb xauth xdotool
  librsvg2-bin icoutils zip unzip xz-utils
  dpkg-dev tcl make gcc
  python3 python3-fonttools python3-pil fonts-jetbrains-mono fonts-noto-color-emoji
)
# npm fetches the Inter Tight font files at build time; a machine may already have its own Node.js.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
# The toolchain asks for the -posix compilers by name; the plain names follow them too.
if [ "$(id -u)" -eq 0 ]; then
  for t in gcc g++; do
    update-alternatives --set "x86_64-w64-mingw32-$t" "/usr/bin/x86_64-w64-mingw32-$t-posix" >/dev/null 2>&1 || true
  done
fi
