#!/usr/bin/env bash
# Builds the .deb from a built tree and checks it the way a Debian desktop would use it: control
# fields, contents, the desktop entry, the AppStream metadata and the polkit action; then
# installs it into a fresh root and starts the program from there.
# usage: check_package.sh <build dir> <app id> <version>
set -euo pipefail
build=$1 app_id=$2 version=$3

work=$(mktemp -d)
child=
cleanup() {
  if [ -n "$child" ]; then kill -KILL "$child" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# ---- build the package
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
ok "built $(basename "$deb")"

# ---- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dunmarel ] && ok "package name" || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] && ok "version" || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] && ok "architecture" || fail "Architecture is '$(field Architecture)'"
for f in Maintainer Section Description; do
  [ -n "$(field "$f")" ] && ok "$f set" || fail "$f is empty"
done
depends=$(field Depends)
# The libraries the binaries link, found by dpkg-shlibdeps, and the platform plugins it cannot see.
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6keychain1 libqcoro6core0 libssl3 qt6-qpa-plugins; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" && ok "depends on $dep" || fail "Depends lacks $dep: $depends"
done
grep -q "libapp" <<<"$depends" && fail "Depends names the private library: $depends"

# ---- contents
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
private=$(grep -E '^/usr/lib/.*/libapp\.so$' "$work/contents" || true)
network=$(grep -E '^/usr/lib/.*/libapp-network\.so$' "$work/contents" || true)
for path in /usr/bin/ostrevane \
            "/usr/share/applications/$app_id.desktop" \
            "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            "/usr/share/metainfo/$app_id.metainfo.xml" \
            "/usr/share/polkit-1/actions/$app_id.confirm-approval.policy"; do
  grep -qxF "$path" "$work/contents" && ok "ships $path" || fail "does not ship $path"
done
[ -n "$private" ] && ok "ships $private" || fail "does not ship libapp.so under /usr/lib"
# The network client is loaded from libapp.so's own directory, so it must sit right beside it.
if [ -n "$network" ] && [ -n "$private" ] && [ "$(dirname "$network")" = "$(dirname "$private")" ]; then
  ok "ships $network beside libapp.so"
else
  fail "does not ship libapp-network.so beside libapp.so: '$network'"
fi
outside=$(grep -vE '^/usr(/|$)' "$work/contents" | grep -v '^/$' || true)
[ -z "$outside" ] && ok "everything under /usr" || fail "files outside /usr: $outside"
# A private library stays out of the linker cache: no ldconfig scripts are needed.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(postinst|postrm)$' && fail "maintainer scripts present"

# ---- install into a fresh root
root=$work/root
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  # The root holds no libraries, so the dependencies are checked against this system below.
  if dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1; then
    status=$(dpkg --root="$root" -s dunmarel | sed -n 's/^Status: //p')
    [ "$status" = "install ok installed" ] && ok "installed into a fresh root" || fail "status after install: $status"
  else
    cat "$work/dpkg.log" >&2; fail "dpkg --root install"
  fi
else
  dpkg-deb -x "$deb" "$root"
  ok "extracted into a fresh root (not root: no dpkg database)"
fi
# Every dependency exists on this system's package lists, or is already installed.
if command -v apt-get >/dev/null 2>&1; then
  if apt-get install --simulate -q "$deb" >"$work/apt.log" 2>&1; then
    ok "dependencies resolve"
  else
    cat "$work/apt.log" >&2; fail "apt-get cannot resolve the dependencies"
  fi
fi

exe=$root/usr/bin/ostrevane
[ -x "$exe" ] || { fail "no executable in the root"; echo "$failures failure(s)" >&2; exit 1; }
runpath=$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
  '$ORIGIN/'*) ok "run path is relative: $runpath" ;;
  *) fail "run path is '$runpath'" ;;
esac
grep -q "$build" <<<"$runpath" && fail "run path names the build tree"
resolved=$(ldd "$exe" | awk '$1 == "libapp.so" {print $3}')
[ -n "$resolved" ] && resolved=$(realpath "$resolved")
[ "$resolved" = "$(realpath "$root$private")" ] && ok "libapp.so resolves inside the root" || fail "libapp.so resolves to '$resolved'"
ldd "$exe" "$root$private" "$root$network" | grep -q "not found" \
  && fail "unresolved libraries: $(ldd "$exe" "$root$private" "$root$network" | grep 'not found')"
# QtNetwork and what it pulls in load with the network module only, never at start.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
needed "$root$private" | grep -q '^libQt6Network' && fail "libapp.so needs QtNetwork: $(needed "$root$private" | tr '\n' ' ')"
needed "$root$network" | grep -q '^libQt6Network' && ok "the network module needs QtNetwork" || fail "the network module does not need QtNetwork"
netpath=$(readelf -d "$root$network" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p' || true)
[ "$netpath" = '$ORIGIN' ] && ok "the network module finds libapp.so beside it" || fail "network module run path is '$netpath'"

# ---- the desktop entry, the metadata and the action
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" && ok "desktop entry validates" || fail "desktop-file-validate"
key() { sed -n "s/^$1=//p" "$desktop"; }
for k in Name GenericName 'GenericName[fr]' Comment 'Comment[fr]' Categories StartupWMClass; do
  pattern=$(sed 's/[][]/\\&/g' <<<"$k")
  [ -n "$(key "$pattern")" ] && ok "desktop entry has $k" || fail "desktop entry lacks $k"
done
[ "$(key Icon)" = "$app_id" ] && ok "icon named by the id" || fail "Icon is '$(key Icon)'"
[ -x "$root/usr/bin/$(key Exec | awk '{print $1}')" ] && ok "Exec is the installed program" || fail "Exec '$(key Exec)' is not in /usr/bin"
# The window's class on X11 is the application name, which the entry must name.
[ "$(key StartupWMClass)" = "Dunmarel" ] && ok "StartupWMClass matches the window" || fail "StartupWMClass is '$(key StartupWMClass)'"

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/as.log" 2>&1 && ok "AppStream metadata validates" || { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
grep -q "<id>$app_id</id>" "$metainfo" && ok "component id" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" && ok "launchable names the entry" || fail "metainfo launchable"
grep -q 'xml:lang="fr"' "$metainfo" && ok "metainfo speaks French" || fail "no French in the metainfo"

policy=$root/usr/share/polkit-1/actions/$app_id.confirm-approval.policy
xmllint --noout "$policy" && ok "polkit action is well-formed" || fail "polkit action is not XML"
defaults=$(xmllint --xpath 'concat(//defaults/allow_any, " ", //defaults/allow_inactive, " ", //defaults/allow_active)' "$policy")
[ "$defaults" = "no no auth_self" ] && ok "approvals ask every time, at the session only" || fail "polkit defaults are '$defaults'"
[ "$(xmllint --xpath 'string(//action/@id)' "$policy")" = "$app_id.confirm-approval" ] && ok "action id" || fail "action id"
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" && ok "icon is well-formed SVG" || fail "icon"

# ---- start it from the root, hand it a second launch, close it with SIGTERM
export DUNMAREL_INSTANCE="package-check-$$"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Where the runtime folder is unset, the program keeps its socket in a folder of its own under the cache.
runtime=${XDG_RUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/dunmarel}
socket=$runtime/dunmarel-$DUNMAREL_INSTANCE.socket
"$exe" >"$work/run.log" 2>&1 &
child=$!
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  kill -0 "$child" 2>/dev/null || break
  sleep 0.1
done
if [ -S "$socket" ]; then
  ok "installed program runs"
  # It has talked to no server yet: the network module and QtNetwork stay unloaded.
  grep -qE 'libQt6Network|libapp-network' "/proc/$child/maps" && fail "QtNetwork is loaded at start"
  if timeout 20 "$exe" --from-package-check >>"$work/second.log" 2>&1; then
    ok "a second launch hands over and exits 0"
  else
    fail "second launch: $(cat "$work/second.log")"
  fi
  kill -TERM "$child"
  set +e
  wait "$child"
  status=$?
  set -e
  child=
  [ "$status" -eq 0 ] && ok "SIGTERM ends it with status 0" || fail "status $status after SIGTERM: $(cat "$work/run.log")"
else
  fail "installed program did not start: $(cat "$work/run.log")"
fi

if [ "$(id -u)" -eq 0 ] && [ -f "$root/var/lib/dpkg/status" ]; then
  dpkg --root="$root" -r dunmarel >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
  left=$(find "$root/usr" -type f 2>/dev/null || true)
  [ -z "$left" ] && ok "removal leaves no file" || fail "files left after removal: $left"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package checks passed"
