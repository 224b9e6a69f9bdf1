#!/usr/bin/env bash
# Builds the Windows SDK the cross build links against, from Debian's own source packages, into
# $PREFIX: OpenSSL 3.0 and Qt 6.4.2 qtbase from bookworm (Debian's patches applied), QtKeychain
# 0.13.2 with the Credential Manager backend, and QCoro 0.12.0 and the QtSvg 6.8.2 sources from
# trixie (bookworm's qcoro 0.8 and qt6-svg 6.4.2 tarballs are missing from the archive); last
# SQLite and ZXing (build-extras.sh). Each library is built with cmake/windows-toolchain.cmake,
# shared, Release. Run as root (apt-get).
#
# Environment, each optional:
#   PREFIX  where the SDK goes (default build-winsdk/winsdk-qt6.4.2-mingw64 in the repository)
#   WORK    sources and build trees (default build-winsdk/work)
#   JOBS    parallel jobs (default: the processors, at most 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX=${PREFIX:-$root/build-winsdk/winsdk-qt6.4.2-mingw64}
WORK=${WORK:-$root/build-winsdk/work}
JOBS=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
toolchain=$root/cmake/windows-toolchain.cmake
triple=x86_64-w64-mingw32
src=$WORK/src
bld=$WORK/build
started=$(date +%s)
step() { echo "== $(date +%T) $* ($(( $(date +%s) - started ))s so far)"; }

[ "$(id -u)" -eq 0 ] || { echo "build-sdk.sh: run as root (it installs packages and adds source entries)" >&2; exit 1; }

step "packages"
"$root/scripts/windows/deps.sh"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends perl dpkg-dev patch file >/dev/null

step "sources"
# Source entries only (no binary package comes from them), removed again at the end: the
# system's own Debian entries (bookworm with its updates and security fixes), and trixie's main
# for QCoro and QtSvg.
system_sources=/etc/apt/sources.list.d/debian.sources
archive=$(sed -n 's/^URIs:[[:space:]]*//p' "$system_sources" | head -n 1)
[ -n "$archive" ] || { echo "build-sdk.sh: no archive address in $system_sources" >&2; exit 1; }
entries=/etc/apt/sources.list.d/dunmarel-winsdk-src.sources
trap 'rm -f "$entries"; apt-get update -qq >/dev/null 2>&1 || true' EXIT
{
  sed 's/^Types:.*/Types: deb-src/' "$system_sources"
  printf '\nTypes: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$archive"
} > "$entries"
apt-get update -qq
mkdir -p "$src"
cd "$src"
fetch() { # package[=version|/suite]
  local package=${1%%[=/]*}
  ls ./"$package"_*.dsc >/dev/null 2>&1 || apt-get source --download-only -qq "$1" >/dev/null
}
fetch qt6-base=6.4.2+dfsg-10
fetch qtkeychain=0.13.2-5
fetch openssl/bookworm-security || fetch openssl/bookworm
fetch qcoro/trixie
fetch qt6-svg/trixie
# Unpacked with Debian's patches applied (dpkg-source applies the quilt series).
unpack() { # package dir
  local dsc
  dsc=$(ls ./"$1"_*.dsc | sort -V | tail -n 1)
  rm -rf "$2"
  dpkg-source --no-check -x "$dsc" "$2" >/dev/null
}
unpack qt6-base qtbase
unpack openssl openssl
unpack qtkeychain qtkeychain
unpack qcoro qcoro
unpack qt6-svg qtsvg

# QtSvg 6.8 on qtbase 6.4: versioned 6.4.2 so its packages match the Qt it is built against; no
# qt_internal_project_setup() (Qt 6.5); a sync.profile for Qt 6.4's syncqt.pl; the two exports
# headers Qt 6.4 does not generate, as QtSvg 6.4.2 has them.
sed -i 's/^set(QT_REPO_MODULE_VERSION "6\.[0-9.]*")/set(QT_REPO_MODULE_VERSION "6.4.2")/' qtsvg/.cmake.conf
sed -i 's/^qt_internal_project_setup()/# qt_internal_project_setup(): Qt 6.5 and later/' qtsvg/CMakeLists.txt
cat > qtsvg/sync.profile <<'PROFILE'
%modules = (
    "QtSvg" => "$basedir/src/svg",
    "QtSvgWidgets" => "$basedir/src/svgwidgets",
);
%moduleheaders = (
);
PROFILE
exports_header() { # MODULE in capitals
  sed "s/@M@/$1/g" <<'HEADER'
#ifndef QT@M@EXPORTS_H
#define QT@M@EXPORTS_H

#include <QtCore/qglobal.h>

#if defined(QT_SHARED) || !defined(QT_STATIC)
#  if defined(QT_BUILD_@M@_LIB)
#    define Q_@M@_EXPORT Q_DECL_EXPORT
#  else
#    define Q_@M@_EXPORT Q_DECL_IMPORT
#  endif
#else
#  define Q_@M@_EXPORT
#endif

#if !defined(QT_BUILD_@M@_LIB) || defined(QT_STATIC)
#  define QT_@M@_INLINE_SINCE(major, minor) inline
#  define QT_@M@_INLINE_IMPL_SINCE(major, minor) 1
#elif defined(QT_@M@_BUILD_REMOVED_API)
#  define QT_@M@_INLINE_SINCE(major, minor) QT_IF_DEPRECATED_SINCE(major, minor, inline, /* not inline */)
#  define QT_@M@_INLINE_IMPL_SINCE(major, minor) 1
#else
#  define QT_@M@_INLINE_SINCE(major, minor) QT_IF_DEPRECATED_SINCE(major, minor, inline, /* not inline */)
#  define QT_@M@_INLINE_IMPL_SINCE(major, minor) QT_IF_DEPRECATED_SINCE(major, minor, 1, 0)
#endif

#ifdef QT_@M@_BUILD_REMOVED_API
#  define QT_@M@_REMOVED_SINCE(major, minor) QT_DEPRECATED_SINCE(major, minor)
#else
#  define QT_@M@_REMOVED_SINCE(major, minor) 0
#endif

#endif
HEADER
}
exports_header SVG > qtsvg/src/svg/qtsvgexports.h
exports_header SVGWIDGETS > qtsvg/src/svgwidgets/qtsvgwidgetsexports.h

rm -rf "$PREFIX" "$bld"
mkdir -p "$PREFIX" "$bld"
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINSDK_PREFIX="$PREFIX" -DWINSDK_BOOTSTRAP=ON
       -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release)
build() { # name source [cmake options...]
  local name=$1 source=$2
  shift 2
  cmake "${cross[@]}" -S "$source" -B "$bld/$name" "$@" >"$bld/$name-configure.log" 2>&1 ||
    { tail -n 40 "$bld/$name-configure.log" >&2; exit 1; }
  cmake --build "$bld/$name" --parallel "$JOBS" >"$bld/$name-build.log" 2>&1 ||
    { grep -A 15 FAILED "$bld/$name-build.log" | head -n 60 >&2; exit 1; }
  cmake --install "$bld/$name" >"$bld/$name-install.log"
}

step "openssl"
# Its compiled-in paths (openssl.cnf, engines, modules) sit under "C:/Program Files/OpenSSL",
# which only administrators can write: a folder any user could create would be read instead.
(cd "$src/openssl" &&
  ./Configure mingw64 --cross-compile-prefix=$triple- "--prefix=C:/Program Files/OpenSSL" \
    --openssldir=ssl --libdir=lib shared no-tests -O2 >"$bld/openssl-configure.log" &&
  make -j"$JOBS" >"$bld/openssl-build.log" 2>&1 &&
  make install_sw DESTDIR="$bld/openssl-dest/" >"$bld/openssl-install.log")
cp -a "$bld/openssl-dest/C:/Program Files/OpenSSL/." "$PREFIX/"

step "qtbase"
# Not built: Sql (no bundled SQLite in Debian's tarball), PrintSupport, Vulkan, zstd, ICU, tablet
# events (Debian removed the wintab headers), tools, examples, tests. DBus loads libdbus at run
# time: the project asks for it, no bus connects on Windows.
build qtbase "$src/qtbase" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=ON -DFEATURE_dbus_linked=OFF \
  -DINPUT_openssl=linked -DFEATURE_openssl=ON -DFEATURE_openssl_linked=ON -DOPENSSL_ROOT_DIR="$PREFIX" \
  -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_androiddeployqt=OFF -DFEATURE_separate_debug_info=OFF -DFEATURE_pkg_config=OFF

step "qtsvg"
build qtsvg "$src/qtsvg" -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF

step "qcoro"
# Its nested awaiter classes carry no export macro: in a DLL they exist only if all is exported.
build qcoro "$src/qcoro" -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
  -DQCORO_BUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=ON -DQCORO_WITH_QTNETWORK=ON \
  -DQCORO_WITH_QTTEST=ON -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF \
  "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--export-all-symbols"

step "qtkeychain"
build qtkeychain "$src/qtkeychain" -DBUILD_WITH_QT6=ON -DBUILD_SHARED_LIBS=ON -DBUILD_TRANSLATIONS=OFF \
  -DBUILD_TEST_APPLICATION=OFF -DUSE_CREDENTIAL_STORE=ON

step "finishing"
# The MinGW runtime beside the Qt DLLs, so bin/ is all a program needs.
cp /usr/lib/gcc/$triple/12-posix/libstdc++-6.dll /usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll \
   /usr/$triple/lib/libwinpthread-1.dll "$PREFIX/bin/"
# Relocatable: the files that name the build prefix.
cp "$toolchain" "$PREFIX/mingw64.cmake"
sed -i "s|^set(__qt_initially_configured_toolchain_file \".*\")|set(__qt_initially_configured_toolchain_file \"\${CMAKE_CURRENT_LIST_DIR}/../../../mingw64.cmake\")|" \
  "$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake"
sed -i "s|set(OPENSSL_ROOT_DIR \"$PREFIX\" CACHE STRING \"\")|get_filename_component(OPENSSL_ROOT_DIR \"\${CMAKE_CURRENT_LIST_DIR}/../../..\" ABSOLUTE)|" \
  "$PREFIX/lib/cmake/Qt6BuildInternals/QtBuildInternalsExtra.cmake"
rm -rf "$PREFIX/doc" "$PREFIX/share/doc" "$PREFIX/lib/libcrypto.a" "$PREFIX/lib/libssl.a" "$PREFIX/bin/c_rehash"
find "$PREFIX" \( -name '*.dll' -o -name '*.exe' \) -type f -exec $triple-strip --strip-unneeded {} +
licences=$PREFIX/share/licenses
for p in qtbase qtsvg openssl qcoro qtkeychain; do
  mkdir -p "$licences/$p"
  cp "$src/$p/debian/copyright" "$licences/$p/debian-copyright"
  find "$src/$p" -maxdepth 2 \( -path '*/LICENSES/*' -o -name 'LICENSE*' -o -name 'COPYING*' \) -type f \
    -exec cp {} "$licences/$p/" \; 2>/dev/null || true
done
{
  echo "Windows x86-64 SDK built $(date -u +%F) by scripts/windows/build-sdk.sh on Debian $(cat /etc/debian_version)"
  for p in qt6-base openssl qtkeychain qcoro qt6-svg; do
    echo "$p $(sed -n 's/^Version: //p' "$(ls "$src/$p"_*.dsc | sort -V | tail -n 1)")"
  done
  echo "compiler g++-mingw-w64-x86-64-posix $(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix)"
} > "$PREFIX/VERSIONS.txt"

step "sqlite and zxing"
PREFIX=$PREFIX WORK=$WORK/extras JOBS=$JOBS "$root/scripts/windows/build-extras.sh"
step "done: $PREFIX"
