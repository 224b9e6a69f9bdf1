#!/usr/bin/env bash
# Installs what is missing, builds, and opens Dunmarel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target ostrevane

# Approvals confirm who is at the computer through polkit, which reads its actions from this one
# folder: a build run from its tree has not put ours there.
policy=$root/data/polkit/app.dunmarel.Dunmarel.confirm-approval.policy
installed=/usr/share/polkit-1/actions/$(basename "$policy")
if ! cmp -s "$policy" "$installed"; then
  sudo="sudo "
  [ "$(id -u)" -eq 0 ] && sudo=
  printf 'Approvals can confirm who you are once the polkit action is installed: %sinstall -D -m 644 %q %q\n' \
    "$sudo" "$policy" "$installed" >&2
fi
exec "$build/ostrevane" "$@"
