#!/usr/bin/env bash
# Prints the prefix of the Windows SDK (Qt, QtSvg, OpenSSL, QCoro, QtKeychain, SQLite and ZXing for
# MinGW-w64), making it first when needed:
#   1. $WINSDK_PREFIX, when it holds an SDK;
#   2. the one unpacked earlier under $WINSDK_DIR (default build-winsdk/ in the repository);
#   3. the prebuilt sdk.tar.xz beside the repository (../shared/windows/), unpacked there in a
#      second;
#   4. otherwise built from Debian's source packages by build-sdk.sh (minutes; needs root).
# SQLite and ZXing, which the prebuilt tarball lacks, are added to it by build-extras.sh (half a
# minute) the first time.
# Notes go to stderr; stdout is the prefix alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=winsdk-qt6.4.2-mingw64
dir=${WINSDK_DIR:-$root/build-winsdk}
tarball=${WINSDK_TARBALL:-$root/../shared/windows/sdk.tar.xz}

has_sdk() { [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$1/lib/cmake/QCoro6/QCoro6Config.cmake" ] &&
            [ -f "$1/lib/cmake/Qt6Keychain/Qt6KeychainConfig.cmake" ] && [ -f "$1/bin/libcrypto-3-x64.dll" ]; }

has_extras() { [ -f "$1/lib/cmake/ZXing/ZXingConfig.cmake" ] && [ -f "$1/include/sqlite3.h" ] &&
               [ -f "$1/bin/libsqlite3-0.dll" ]; }
# with_extras PREFIX: prints PREFIX once it holds SQLite and ZXing.
with_extras() {
  if ! has_extras "$1"; then
    echo "sdk.sh: adding SQLite and ZXing to $1" >&2
    PREFIX=$1 WORK=${WINSDK_EXTRAS_WORK:-$dir/work-extras} "$root/scripts/windows/build-extras.sh" >&2
    has_extras "$1" || { echo "sdk.sh: SQLite or ZXing missing from $1" >&2; exit 1; }
  fi
  echo "$1"
}

if [ -n "${WINSDK_PREFIX:-}" ] && has_sdk "$WINSDK_PREFIX"; then
  with_extras "$(cd "$WINSDK_PREFIX" && pwd)"
  exit 0
fi
if has_sdk "$dir/$name"; then
  with_extras "$dir/$name"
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
with_extras "$dir/$name"
