#!/usr/bin/env bash
# The Windows package as a user gets it: unzipped into an empty folder, it holds the program,
# its libraries (the QR reader, ZXing and SQLite among them), the DLLs and plugins they load,
# the licences and LISEZMOI.txt, the icon as resource 101; started from there under Wine (a new
# prefix, nothing of the SDK on the path) it opens its window, and closing it ends it with status 0.
# usage: check_zip.sh WINE_RUN SDK ZIP WINDOW_PROBE
set -euo pipefail
wine_run=$1 sdk=$2 zip=$3 probe=$4

. "$(dirname "$0")/check_common.sh"

case "$(basename "$zip")" in
  dunmarel-*-windows-x64.zip) ok "named $(basename "$zip")" ;;
  *) fail "named $(basename "$zip")" ;;
esac
mkdir "$work/Dunmarel"
unzip -q "$zip" -d "$work/Dunmarel"
dir=$work/Dunmarel
for f in ostrevane.exe libapp.dll libapp-network.dll libapp-qr.dll libZXing.dll libsqlite3-0.dll \
         Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Svg.dll \
         Qt6Network.dll libcrypto-3-x64.dll libssl-3-x64.dll libqt6keychain.dll libQCoro6Core.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll tls/qopensslbackend.dll tls/qschannelbackend.dll \
         imageformats/qsvg.dll iconengines/qsvgicon.dll LISEZMOI.txt; do
  [ -f "$dir/$f" ] && ok "holds $f" || fail "lacks $f"
done
[ -d "$dir/licences" ] && [ -n "$(ls -A "$dir/licences")" ] && ok "holds the licences" || fail "lacks the licences"
if grep -q $'\r$' "$dir/LISEZMOI.txt" && grep -q 'ostrevane.exe' "$dir/LISEZMOI.txt"; then
  ok "LISEZMOI.txt says how to start it, with Windows line ends"
else
  fail "LISEZMOI.txt"
fi
# Nothing of the build: no import libraries, tests or debug sections.
if find "$dir" \( -name '*.a' -o -name 'test_*' -o -name '*.pdb' \) | grep -q .; then
  fail "holds build leftovers: $(find "$dir" \( -name '*.a' -o -name 'test_*' \) | head -n 3)"
else
  ok "no build leftovers"
fi
if x86_64-w64-mingw32-objdump -h "$dir/libapp.dll" | grep -q '\.debug_info'; then
  fail "libapp.dll still carries its debug information"
else
  ok "libapp.dll stripped"
fi

# The X server first: Wine's desktop process, started with the prefix, keeps the display it found.
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "FAIL: Xvfb and xdotool are needed" >&2; exit 1; }
start_xvfb 1920x1200x24
export WINEPREFIX=$work/prefix
"$wine_run" --sdk "$sdk" "$probe" icon "$(printf 'Z:%s' "$dir/ostrevane.exe" | tr '/' '\\')" >"$work/icon" || true
if grep -q '^icon101=1' "$work/icon"; then
  ok "icon resource 101 ($(sed -n 's/^sizes=//p' "$work/icon" | tr -d '\r') pixels)"
else
  fail "no icon resource 101"
fi

# Started as a user does: from its folder, by Wine alone, nothing of ours in the environment.
(cd "$dir" && exec env -u WINEPATH -u WINEDLLPATH $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/-u \1/p') \
   WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DUNMAREL_INSTANCE=zip-check \
   /usr/lib/wine/wine64 ./ostrevane.exe >"$work/out" 2>&1) &
app=$!
id=
for _ in $(seq 240); do
  id=$(xdotool search --onlyvisible --name '^Dunmarel$' 2>/dev/null | head -n 1) || true
  [ -n "$id" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.25
done
if [ -n "$id" ]; then
  ok "started from the folder: window $(xdotool getwindowname "$id")"
  xdotool windowfocus --sync "$id" key alt+F4
  for _ in $(seq 120); do kill -0 "$app" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$app" 2>/dev/null; then
    fail "still running 30 s after Alt+F4"
  else
    status=0
    wait "$app" || status=$?
    app=
    [ "$status" -eq 0 ] && ok "closed, exit status 0" || fail "exit status $status after closing"
  fi
else
  fail "no window from the unzipped program"
  tail -n 20 "$work/out" >&2
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
