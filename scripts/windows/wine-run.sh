#!/bin/sh
# Runs a Windows program of the cross build under 64-bit Wine, with the SDK's DLLs (Qt, OpenSSL,
# QCoro, QtKeychain, the MinGW runtime), its plugins and the build tree's own DLLs found.
#   wine-run.sh [--sdk PREFIX] [--dll-tree DIR]... [--dll-dir DIR]... program.exe [arguments]
#     --sdk PREFIX    the Windows SDK prefix (default: $WINSDK_PREFIX)
#     --dll-tree DIR  every folder under DIR holding a .dll is searched; without WINEPREFIX the
#                     Wine prefix is DIR/wine (made on first use, once, under a lock)
#     --dll-dir DIR   DIR is searched too
# Wine drops the Unix environment's QT_* variables; each is handed on as WINEQT_*, which Wine
# turns back into QT_*. QtTest writes to OutputDebugString when its output is not a console:
# QT_FORCE_STDERR_LOGGING=1 (the default here) sends it to the pipes instead.
set -eu
sdk=${WINSDK_PREFIX:-}
tree=
to_win() { printf 'Z:%s' "$1" | tr '/' '\\'; }
dlls=
while [ $# -gt 0 ]; do
  case "$1" in
    --sdk) sdk=$2; shift 2 ;;
    --dll-tree)
      tree=${tree:-$(cd "$2" && pwd)}
      for d in $(find "$(cd "$2" && pwd)" -name CMakeFiles -prune -o -name wine -prune -o \
                   -name '*.dll' -printf '%h\n' | sort -u); do
        dlls="$dlls;$(to_win "$d")"
      done
      shift 2 ;;
    --dll-dir) dlls="$dlls;$(to_win "$(cd "$2" && pwd)")"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--sdk PREFIX] [--dll-tree DIR] program.exe [arguments]" >&2; exit 2; }
[ -n "$sdk" ] && [ -d "$sdk/bin" ] || { echo "wine-run.sh: no SDK prefix (--sdk or WINSDK_PREFIX)" >&2; exit 2; }
sdk=$(cd "$sdk" && pwd)
case "$1" in */*) dlls="$(to_win "$(cd "$(dirname "$1")" && pwd)")$dlls" ;; esac
export WINEPATH="${dlls#;};$(to_win "$sdk/bin")${WINEPATH:+;$WINEPATH}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono nor Gecko: nothing here uses them, and asking for them would stall the first start.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${WINEPREFIX:-}" ] && [ -n "$tree" ]; then
  export WINEPREFIX="$tree/wine"
fi
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINELOADER="$wine"
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
# One server for the prefix that stays a minute after its last program: programs started and
# ended side by side (ctest -j) would otherwise meet a server on its way out and hang there.
start_server() { "$wineserver" -p60 >/dev/null 2>&1 || true; }
# Tests start at once under ctest -j: the prefix is made by one of them, the others wait for it.
if [ -n "${WINEPREFIX:-}" ] && [ ! -f "$WINEPREFIX/.made" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.made" ]; then
      # Made, and written out: its server ends once the set-up is done.
      "$wine" wineboot -i >/dev/null 2>&1 || true
      "$wineserver" -w || true
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
export WINEQT_PLUGIN_PATH="$(to_win "$sdk/plugins")"
export WINEQT_FORCE_STDERR_LOGGING="${QT_FORCE_STDERR_LOGGING:-1}"
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ]; then export WINEQT_QPA_PLATFORM=offscreen; fi
# The offscreen platform reads its fonts from one folder: Wine's own.
if [ -z "${QT_QPA_FONTDIR:-}" ] && [ -d /usr/share/wine/fonts ]; then
  export WINEQT_QPA_FONTDIR="$(to_win /usr/share/wine/fonts)"
fi
for v in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
  case "$v" in QT_PLUGIN_PATH|QT_FORCE_STDERR_LOGGING) continue ;; esac
  eval "export WINE$v=\"\$$v\""
done
start_server
exec "$wine" "$@"
