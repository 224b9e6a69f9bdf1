#!/usr/bin/env bash
# The Windows pass: installs the cross toolchain and Wine, takes the SDK (scripts/windows/sdk.sh),
# cross-builds the program, its library, every test and the zip, then runs the tests under Wine
# (each test program through scripts/windows/wine-run.sh, in a Wine prefix under the build
# folder), the window checks on a private X server and the package test.
#
# The widget tests run when the machine has 4 processors or more (WINDOWS_WIDGET_TESTS=1 forces
# them, 0 leaves them out): under Wine they double the pass on two. The core tests, the window
# checks and the Windows tests always run. It says which ran.
#
# usage: test.sh [build|test]: the cross-build alone, or the tests alone on a build made before
# (scripts/test.sh builds behind the Linux tests and tests at the end); both without argument.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${JOBS:-$(nproc)}
step=${1:-all}
case "$step" in build|test|all) ;; *) echo "usage: $0 [build|test]" >&2; exit 2 ;; esac
started=$(date +%s)

if [ "$step" != test ]; then
  "$root/scripts/windows/deps.sh"
fi
prefix=$("$root/scripts/windows/sdk.sh")
export WINSDK_PREFIX=$prefix
echo "== Windows SDK: $prefix"

widgets=$(cd "$root/tests/ui" && ls test_*.cpp | sed 's/\.cpp$//' | paste -sd '|' -)
with_widgets=${WINDOWS_WIDGET_TESTS:-$([ "$jobs" -ge 4 ] && echo 1 || echo 0)}
select=()
if [ "$with_widgets" = 0 ]; then
  select=(-E "^($widgets)\$")
fi

# Optimised lightly and without debug information: the pass checks behaviour, and the compiler's
# debug output and the link of a library carrying it were half of the build's time. Unity batches
# and the tests' precompiled headers as in the Linux builds (cmake/build_speed.cmake).
cross_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" -DWINSDK_PREFIX="$prefix" -DDUNMAREL_BENCH=OFF \
    -DDUNMAREL_UNITY="${WINDOWS_UNITY:-ON}" -DDUNMAREL_PCH="${WINDOWS_UNITY:-ON}"
  # What the chosen tests need and nothing more: a test is the program of its name, the window
  # and package checks need the program, its modules, its zip and the probe.
  # (Tests that are scripts, as the unity batches' own, have no program to build.)
  local targets=(ostrevane app-network app-qr windows-zip window_probe) t known
  known=$(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')
  for t in $(ctest --test-dir "$build" -N "${select[@]}" | sed -n 's/^ *Test *#[0-9]*: //p'); do
    grep -qxF "$t" <<<"$known" && targets+=("$t")
  done
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
}

run_tests() {
  if [ "$with_widgets" = 1 ]; then
    echo "== Windows tests under Wine: core, widgets (offscreen), Windows tests, window checks, package"
  else
    echo "== Windows tests under Wine: core, Windows tests, window checks, package;" \
         "widget tests left out ($jobs processors, they run with 4 or more)"
  fi
  local log=${WINDOWS_TEST_LOG:-$build/ctest-windows.log}
  # The tests' Wine prefix and its server are made before they start, one at a time.
  env -u DISPLAY -u WAYLAND_DISPLAY "$root/scripts/windows/wine-run.sh" --sdk "$prefix" --dll-tree "$build" cmd /c exit
  # Unix display and platform settings stay out: the tests choose their own. Now and then Wine
  # keeps a program that has finished from ending (its output is complete, the process stays):
  # such a test is run again after its time limit (twice at most), and ctest's log shows each run.
  env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    --repeat after-timeout:3 "${select[@]}" | tee "$log"
}

built=$started
if [ "$step" != test ]; then
  cross_build
  built=$(date +%s)
  echo "== Windows cross-build: $((built - started)) s"
fi
if [ "$step" != build ]; then
  run_tests
  echo "== Windows tests: $(( $(date +%s) - built )) s"
fi
echo "== Windows pass ($step): $(( $(date +%s) - started )) s"
