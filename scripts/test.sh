#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, inside a private D-Bus
# session with its own gnome-keyring (a real Secret Service) and a throwaway home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# The core alone, without the widget module: proves it never reaches a widget.
cmake -S "$root" -B "$build-core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMAREL_GUI=OFF
cmake --build "$build-core" -j "$jobs"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run"
export XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config"
export QT_QPA_PLATFORM=offscreen

dbus-run-session -- bash -c '
  set -e
  printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  echo "== core without widgets"
  ctest --test-dir "$1-core" --output-on-failure -j "$2"
  echo "== everything"
  ctest --test-dir "$1" --output-on-failure -j "$2"
' _ "$build" "$jobs"
