#!/usr/bin/env bash
# The Windows pass: installs the cross toolchain and Wine, takes the SDK (scripts/windows/sdk.sh),
# cross-builds the program, its library, every test and the zip, then runs the tests under Wine
# (each test program through scripts/windows/wine-run.sh, in a Wine prefix under the build
# folder), the window checks on a private X server and the package test.
#
# The widget tests run when the machine has 4 processors or more (WINDOWS_WIDGET_TESTS=1 forces
# them, 0 leaves them out): under Wine they double the pass on two. The core tests, the window
# checks and the Windows tests always run. It says which ran.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
started=$(date +%s)

"$root/scripts/windows/deps.sh"
prefix=$("$root/scripts/windows/sdk.sh")
export WINSDK_PREFIX=$prefix
echo "== Windows SDK: $prefix"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" -DWINSDK_PREFIX="$prefix" -DDUNMAREL_BENCH=OFF
cmake --build "$build" -j "$jobs"
built=$(date +%s)
echo "== Windows cross-build: $((built - started)) s"

widgets=$(cd "$root/tests/ui" && ls test_*.cpp | sed 's/\.cpp$//' | paste -sd '|' -)
with_widgets=${WINDOWS_WIDGET_TESTS:-$([ "$jobs" -ge 4 ] && echo 1 || echo 0)}
select=()
if [ "$with_widgets" = 1 ]; then
  echo "== Windows tests under Wine: core, widgets (offscreen), Windows tests, window checks, package"
else
  echo "== Windows tests under Wine: core, Windows tests, window checks, package;" \
       "widget tests left out ($jobs processors, they run with 4 or more)"
  select=(-E "^($widgets)\$")
fi
log=${WINDOWS_TEST_LOG:-$build/ctest-windows.log}
# Unix display and platform settings stay out: the tests choose their own.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$build" --output-on-failure -j "$jobs" "${select[@]}" | tee "$log"
echo "== Windows pass: $(( $(date +%s) - started )) s (cross-build $((built - started)) s, tests $(( $(date +%s) - built )) s)"
