#!/usr/bin/env bash
# Prints the prefix of the Windows SDK (Qt, QtSvg, OpenSSL, QCoro, QtKeychain for MinGW-w64),
# making it first when needed:
#   1. $WINSDK_PREFIX, when it holds an SDK;
#   2. the one unpacked earlier under $WINSDK_DIR (default build-winsdk/ in the repository);
#   3. the prebuilt sdk.tar.xz beside the repository (../shared/windows/), unpacked there in a
#      second;
#   4. otherwise built from Debian's source packages by build-sdk.sh (minutes; needs root).
# Notes go to stderr; stdout is the prefix alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=winsdk-qt6.4.2-mingw64
dir=${WINSDK_DIR:-$root/build-winsdk}
tarball=${WINSDK_TARBALL:-$root/../shared/windows/sdk.tar.xz}

has_sdk() { [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$1/lib/cmake/QCoro6/QCoro6Config.cmake" ] &&
            [ -f "$1/lib/cmake/Qt6Keychain/Qt6KeychainConfig.cmake" ] && [ -f "$1/bin/libcrypto-3-x64.dll" ]; }

if [ -n "${WINSDK_PREFIX:-}" ] && has_sdk "$WINSDK_PREFIX"; then
  cd "$WINSDK_PREFIX" && pwd
  exit 0
fi
if has_sdk "$dir/$name"; then
  echo "$dir/$name"
  exit 0
fi
mkdir -p "$dir"
if [ -f "$tarball" ]; then
  echo "sdk.sh: unpacking $tarball" >&2
  rm -rf "${dir:?}/$name"
  tar -C "$dir" -xJf "$tarball"
else
  echo "sdk.sh: no prebuilt SDK at $tarball: building it from Debian's sources" >&2
  WORK=${WINSDK_WORK:-$dir/work} PREFIX="$dir/$name" "$root/scripts/windows/build-sdk.sh" >&2
fi
has_sdk "$dir/$name" || { echo "sdk.sh: $dir/$name is not a complete SDK" >&2; exit 1; }
echo "$dir/$name"
