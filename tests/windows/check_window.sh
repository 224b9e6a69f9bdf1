#!/usr/bin/env bash
# The program's window as Windows makes it, checked under Wine on a private X server (Wine's
# windows are X windows there): title, place and size scaled by the monitor's DPI, the minimum
# size it answers, hidden until its first frame, the title bar's theme read and asked for, and
# closing it ending the program with status 0. Each run has a Wine prefix of its own.
# usage: check_window.sh WINE_RUN SDK BUILD_DIR WINDOW_PROBE PROGRAM
set -euo pipefail
wine_run=$1 sdk=$2 build=$3 probe=$4 program=$5

. "$(dirname "$0")/check_common.sh"
check() { if [ "$2" = "$3" ]; then ok "$1: $2"; else fail "$1: '$2', expected '$3'"; fi; }

for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is needed (scripts/windows/deps.sh)" >&2; exit 1; }
done
start_xvfb 2560x1600x24
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Every call to these, with its arguments and the address it returns to.
relay='dwmapi.DwmSetWindowAttribute;user32.ShowWindow;gdi32.BitBlt'

# One run: DPI, the theme value ("" for none), arguments. Leaves the probe's and Wine's logs.
run() {
  local name=$1 dpi=$2 light=$3
  shift 3
  export WINEPREFIX="$work/prefix-$name"
  local personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
  "$wine_run" --sdk "$sdk" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  "$wine_run" --sdk "$sdk" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$relay" /f >/dev/null
  if [ -n "$light" ]; then
    "$wine_run" --sdk "$sdk" reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d "$light" /f >/dev/null
  fi
  WINEDEBUG=+relay DUNMAREL_INSTANCE="window-check-$name" \
    "$wine_run" --sdk "$sdk" --dll-tree "$build" "$program" "$@" >"$work/$name.out" 2>"$work/$name.relay" &
  app=$!
  local id=
  for _ in $(seq 240); do
    id=$(xdotool search --onlyvisible --name '^Dunmarel$' 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.25
  done
  if [ -z "$id" ]; then
    fail "$name: no visible window titled Dunmarel"
    tail -n 20 "$work/$name.out" >&2
    return
  fi
  ok "$name: a visible window titled $(xdotool getwindowname "$id")"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  check "$name: X window at" "$X,$Y ${WIDTH}x$HEIGHT" "$expect_x,$expect_y ${expect_w}x$expect_h"
  "$wine_run" --sdk "$sdk" --dll-tree "$build" "$probe" window Dunmarel >"$work/$name.probe" || true
  probe_value() { sed -n "s/^$1=//p" "$work/$name.probe" | tr -d '\r'; }
  check "$name: DPI of the window's monitor" "$(probe_value dpi)" "$dpi"
  check "$name: client area" "$(probe_value client)" "$expect_x,$expect_y,$expect_w,$expect_h"
  local min frame
  min=$(probe_value mintrack) frame=$(probe_value frame)
  check "$name: smallest client area a drag can make" \
    "$(( ${min%,*} - ${frame%,*} ))x$(( ${min#*,} - ${frame#*,} ))" "$expect_min"

  # The user switches the system's theme while it runs: the title bar is asked for again.
  if [ -n "${switch_to:-}" ]; then
    local before after=0
    before=$(calls "$work/$name.relay" dwmapi.DwmSetWindowAttribute libapp.dll | grep -c ',00000014,' || true)
    "$wine_run" --sdk "$sdk" reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d "$switch_to" /f >/dev/null
    "$wine_run" --sdk "$sdk" --dll-tree "$build" "$probe" theme-changed >/dev/null
    for _ in $(seq 40); do
      after=$(calls "$work/$name.relay" dwmapi.DwmSetWindowAttribute libapp.dll | grep -c ',00000014,' || true)
      [ "$after" -gt "$before" ] && break
      sleep 0.25
    done
    if [ "$after" -gt "$before" ]; then
      ok "$name: theme switched while running: the title bar's mode asked for again"
    else
      fail "$name: theme switched while running: the title bar's mode not asked for again"
    fi
  fi

  # Closed as the user does (Alt+F4 on the focused window): the process ends with 0.
  xdotool windowfocus --sync "$id" key alt+F4
  local status=0
  for _ in $(seq 120); do kill -0 "$app" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$app" 2>/dev/null; then
    fail "$name: still running 30 s after Alt+F4"
  else
    wait "$app" || status=$?
    check "$name: exit status after closing the window" "$status" 0
  fi
  app=
}

# What the relay log says: calls of one function made from one module, as "hwnd,arg2" lines.
# Each call's return address is matched to the module loaded at the highest base below it.
calls() { # log function module
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys
log, function, module = sys.argv[1:]
bases = []
text = open(log, errors="replace").read()
for base, name in re.findall(r'Call PE DLL \(proc=[0-9A-Fa-f]+,module=([0-9A-Fa-f]+) L"([^"]+)"', text):
    bases.append((int(base, 16), name.lower()))
bases.sort()
def owner(address):
    found = None
    for base, name in bases:
        if base <= address:
            found = name
    return found
for args, ret in re.findall(r'Call %s\(([^)]*)\) ret=([0-9A-Fa-f]+)' % re.escape(function), text):
    if owner(int(ret, 16)) == module.lower() or module == "*":
        print(args)
PY
}

# ---- 144 DPI, dark theme, arguments: the window at (15, 15), 1920 x 1200, minimum 1350 x 900.
expect_x=15 expect_y=15 expect_w=1920 expect_h=1200 expect_min=1350x900
switch_to=1 run hidpi 144 0 "--une" "deux mots" "é ü 日本 🙂"
log="$work/hidpi.relay"
dark=$(calls "$log" dwmapi.DwmSetWindowAttribute libapp.dll | grep -c ',00000014,' || true)
if [ "$dark" -gt 0 ]; then
  ok "hidpi: AppsUseLightTheme 0 read: the title bar's dark mode (attribute 20) asked for by the program, $dark times"
else
  fail "hidpi: the title bar's dark mode (attribute 20) never asked for"
fi
echo "SKIP (Wine cannot show it): a dark title bar; Wine does not draw one, only the request is checked"
# Hidden until its first frame: cloaked (attribute 13) before it is shown, uncloaked only once a
# frame has been copied to it. Wine does not cloak (its DwmSetWindowAttribute does nothing), so
# the order of the calls is what is checked.
order=$(python3 - "$log" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
events = []
for m in re.finditer(r'Call (dwmapi\.DwmSetWindowAttribute|user32\.ShowWindow|gdi32\.BitBlt)\(([^)]*)\)', text):
    fn, args = m.group(1), m.group(2).split(',')
    if fn.endswith('DwmSetWindowAttribute') and int(args[1], 16) == 13:
        events.append('cloak')
    elif fn.endswith('ShowWindow') and int(args[1], 16) != 0:
        events.append('show')
    elif fn.endswith('BitBlt'):
        events.append('frame')
out = []
for e in events:
    if not out or out[-1] != e:
        out.append(e)
print(' '.join(out[:4]))
PY
)
check "hidpi: cloak, show, first frame, uncloak" "$order" "cloak show frame cloak"
echo "SKIP (Wine cannot show it): the cloaked window itself; Wine maps it at once, the order of the calls is checked"

# ---- 96 DPI, no theme value: (10, 10), 1280 x 800, minimum 900 x 600, the title bar left alone.
expect_x=10 expect_y=10 expect_w=1280 expect_h=800 expect_min=900x600
switch_to= run plain 96 ""
asked=$(calls "$work/plain.relay" dwmapi.DwmSetWindowAttribute libapp.dll | grep -c ',00000014,' || true)
check "plain: dark mode requests without a theme value (the title bar keeps the system's)" "$asked" 0

if [ "$failures" -gt 0 ]; then
  echo "$failures window check(s) failed" >&2
  exit 1
fi
echo "window checks passed"
