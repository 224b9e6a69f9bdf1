#!/usr/bin/env bash
# Adds to the Windows SDK in $PREFIX the two libraries the prebuilt one lacks, from Debian's own
# source packages (patches applied):
#   SQLite 3.40 (bookworm, the version the Linux build links): the alert journal's file, with
#     Debian's compile options (full-text search among them), as libsqlite3-0.dll;
#   ZXing 2.3 (trixie: bookworm's zxing-cpp 1.4 tarballs are missing from the archive, like
#     those of qcoro and qt6-svg): the QR reader module, with the classic writer the tests use.
# About 30 s on two cores. Sources come through an apt configuration of its own under $WORK
# (source entries derived from the system's, nothing of the system changed).
#
# Environment, each optional:
#   PREFIX  the SDK (default build-winsdk/winsdk-qt6.4.2-mingw64 in the repository)
#   WORK    sources and build trees (default build-winsdk/work-extras)
#   JOBS    parallel jobs (default: the processors, at most 6)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
PREFIX=${PREFIX:-$root/build-winsdk/winsdk-qt6.4.2-mingw64}
WORK=${WORK:-$root/build-winsdk/work-extras}
JOBS=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
toolchain=$root/cmake/windows-toolchain.cmake
triple=x86_64-w64-mingw32
started=$(date +%s)
step() { echo "== $(date +%T) SDK extras: $* ($(( $(date +%s) - started ))s so far)"; }

[ -f "$PREFIX/lib/cmake/Qt6/Qt6Config.cmake" ] || { echo "build-extras.sh: no SDK at $PREFIX" >&2; exit 1; }
for tool in dpkg-source tclsh make cc "$triple-gcc-posix"; do
  command -v "$tool" >/dev/null || { echo "build-extras.sh: $tool not found: run scripts/windows/deps.sh" >&2; exit 1; }
done

step "sources"
apt_dir=$WORK/apt
src=$WORK/src
bld=$WORK/build
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$src" "$bld"
system_sources=/etc/apt/sources.list.d/debian.sources
archive=$(sed -n 's/^URIs:[[:space:]]*//p' "$system_sources" | head -n 1)
[ -n "$archive" ] || { echo "build-extras.sh: no archive address in $system_sources" >&2; exit 1; }
{
  sed 's/^Types:.*/Types: deb-src/' "$system_sources"
  printf '\nTypes: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$archive"
} > "$apt_dir/sources.list.d/debian.sources"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1)
apt-get "${apt_opts[@]}" update -qq
cd "$src"
fetch() { # package/suite
  local package=${1%%/*}
  ls ./"$package"_*.dsc >/dev/null 2>&1 || apt-get "${apt_opts[@]}" source --download-only -qq "$1" >/dev/null 2>&1
}
fetch sqlite3/bookworm-security || fetch sqlite3/bookworm
fetch zxing-cpp/trixie
unpack() { # package dir
  local dsc
  dsc=$(ls ./"$1"_*.dsc | sort -V | tail -n 1)
  rm -rf "$2"
  dpkg-source --no-check -x "$dsc" "$2" >/dev/null
}
unpack sqlite3 sqlite
unpack zxing-cpp zxing

# Both at once: SQLite is one long compilation, ZXing many short ones.
step "sqlite and zxing"
(
  # The amalgamation (one sqlite3.c) made with the host's tools, then compiled for Windows with
  # the options Debian's package has (debian/rules), FTS5 and JSON included.
  mkdir -p "$bld/sqlite"
  cd "$bld/sqlite"
  "$src/sqlite/configure" --disable-tcl >configure.log 2>&1
  make sqlite3.c >amalgamation.log 2>&1
  $triple-gcc-posix -O2 -fno-strict-aliasing -shared -o libsqlite3-0.dll sqlite3.c \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3 \
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW \
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 \
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK \
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    "-DSQLITE_API=__declspec(dllexport)" -Wl,--out-implib,libsqlite3.dll.a >compile.log 2>&1
) &
sqlite_pid=$!
cmake -G Ninja -S "$src/zxing" -B "$bld/zxing" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINSDK_PREFIX="$PREFIX" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DZXING_READERS=ON -DZXING_WRITERS=OLD -DZXING_USE_BUNDLED_ZINT=OFF -DZXING_EXAMPLES=OFF \
  -DZXING_C_API=OFF -DZXING_UNIT_TESTS=OFF -DZXING_BLACKBOX_TESTS=OFF >"$bld/zxing-configure.log" 2>&1 ||
  { tail -n 40 "$bld/zxing-configure.log" >&2; exit 1; }
cmake --build "$bld/zxing" --parallel "$JOBS" >"$bld/zxing-build.log" 2>&1 ||
  { grep -A 15 FAILED "$bld/zxing-build.log" | head -n 60 >&2; exit 1; }
wait "$sqlite_pid" || { tail -n 40 "$bld"/sqlite/*.log >&2; exit 1; }

step "install"
cmake --install "$bld/zxing" >"$bld/zxing-install.log"
install -m 644 "$bld/sqlite/sqlite3.h" "$src/sqlite/src/sqlite3ext.h" "$PREFIX/include/"
install -m 644 "$bld/sqlite/libsqlite3.dll.a" "$PREFIX/lib/"
install -m 755 "$bld/sqlite/libsqlite3-0.dll" "$PREFIX/bin/"
$triple-strip --strip-unneeded "$PREFIX/bin/libsqlite3-0.dll" "$PREFIX/bin/libZXing.dll"
for p in sqlite zxing; do
  mkdir -p "$PREFIX/share/licenses/$p"
  cp "$src/$p/debian/copyright" "$PREFIX/share/licenses/$p/debian-copyright"
  find "$src/$p" -maxdepth 1 \( -name 'LICENSE*' -o -name 'COPYING*' \) -type f \
    -exec cp {} "$PREFIX/share/licenses/$p/" \;
done
{
  echo "sqlite3 $(sed -n 's/^Version: //p' "$(ls "$src"/sqlite3_*.dsc | sort -V | tail -n 1)") (scripts/windows/build-extras.sh)"
  echo "zxing-cpp $(sed -n 's/^Version: //p' "$(ls "$src"/zxing-cpp_*.dsc | sort -V | tail -n 1)") (scripts/windows/build-extras.sh)"
} >> "$PREFIX/VERSIONS.txt"
step "done"
