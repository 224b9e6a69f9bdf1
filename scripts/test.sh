#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, inside a private D-Bus
# session with its own gnome-keyring (a real Secret Service) and a throwaway home. Then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and, when clang is
# there, every fuzz target for a while on a copy of its seed corpus. Last, the Windows program
# cross-built and tested under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
# The core alone, without the widget module: proves it never reaches a widget.
cmake -S "$root" -B "$build-core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMAREL_GUI=OFF -DDUNMAREL_BENCH=OFF
cmake --build "$build-core" -j "$jobs"
# Everything with both sanitizers (GCC: clang 14 cannot build the keychain backend with all of
# UBSan's checks). -O1 keeps the build short; line tables are enough for the reports.
cmake -S "$root" -B "$build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DDUNMAREL_SANITIZE=ON -DDUNMAREL_BENCH=OFF
cmake --build "$build-sanitize" -j "$jobs"
# The fuzz targets need clang's libFuzzer; the core alone is enough for them.
fuzz=
if command -v clang++ >/dev/null 2>&1; then
  cmake -S "$root" -B "$build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DDUNMAREL_FUZZ=ON -DDUNMAREL_GUI=OFF
  cmake --build "$build-fuzz" -j "$jobs" --target fuzzers
  fuzz=$build-fuzz/tests/fuzz
else
  echo "== clang++ not found: the fuzz targets are not built"
fi

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/run"
chmod 700 "$sandbox/run"
export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run"
export XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config"
export QT_QPA_PLATFORM=offscreen

dbus-run-session -- bash -c '
  set -eo pipefail
  printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  echo "== core without widgets"
  ctest --test-dir "$1-core" --output-on-failure -j "$2" | tee "$3/ctest-core.log"
  echo "== everything"
  ctest --test-dir "$1" --output-on-failure -j "$2" | tee "$3/ctest-all.log"
  echo "== everything under AddressSanitizer and UndefinedBehaviorSanitizer"
  ctest --test-dir "$1-sanitize" --output-on-failure -j "$2" | tee "$3/ctest-sanitize.log"
' _ "$build" "$jobs" "$sandbox"
# Test programs run in all three passes, for the closing line.
ran=0
for n in $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$sandbox"/ctest-*.log); do
  ran=$((ran + n))
done

# One fuzz target for $fuzz_seconds on a copy of its seeds; what it finds is kept in the log.
fuzz_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="$sandbox/fuzz/$name"
  mkdir -p "$work/corpus"
  cp "$root/tests/fuzz/corpus/$name"/* "$work/corpus/"
  if (cd "$work" && "$target" -max_total_time="$fuzz_seconds" -artifact_prefix="$work/" \
        -print_final_stats=1 corpus >"$work/log" 2>&1); then
    echo "$name: $(grep -E '^#[0-9]+' "$work/log" | tail -n 1)"
    return 0
  fi
  echo "== $name FAILED"
  tail -n 60 "$work/log"
  for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -f "$input" ] || continue
    echo "-- $(basename "$input") (base64):"
    base64 "$input"
  done
  return 1
}

if [ -n "$fuzz" ]; then
  echo "== fuzzing, ${fuzz_seconds}s per target, $jobs at a time"
  failed=0
  running=0
  for target in "$fuzz"/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  [ "$failed" -eq 0 ] || { echo "== a fuzz target failed"; exit 1; }
fi

# The Windows program: cross-built, its tests under Wine, its package (scripts/windows/test.sh).
# WINDOWS_PASS=0 leaves it out.
if [ "${WINDOWS_PASS:-1}" != 0 ]; then
  WINDOWS_TEST_LOG="$sandbox/ctest-windows.log" "$root/scripts/windows/test.sh"
  n=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$sandbox/ctest-windows.log")
  ran=$((ran + ${n:-0}))
fi

echo "tests: $ran passed, 0 failed"
