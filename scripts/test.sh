#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, inside a private D-Bus
# session with its own gnome-keyring (a real Secret Service) and a throwaway home. Then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and, when clang is
# there, every fuzz target for a while on a copy of its seed corpus. Before those, the Windows
# program cross-built (behind the sanitizer tests) and tested under Wine (scripts/windows/test.sh;
# WINDOWS_PASS=0 leaves it out).
#
# In phases (the phase_* functions), each timed: wall clock and the CPU time of what it ran; a
# table of them closes the run. CI runs this on two cores, so:
# - every configuration is built with unity batches, precompiled test headers and mold
#   (cmake/build_speed.cmake);
# - the full and core-only builds share a compiler cache kept beside the build directories: the
#   core-only build takes the core's objects from the full one (its tests are compiled afresh,
#   without the widget module);
# - the tests mostly wait (servers, timers, D-Bus), so the core-only, sanitizer and fuzz builds
#   run behind them at the lowest priority, taking the CPU time they leave.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

sandbox=$(mktemp -d)
behind_pid=
cleanup() {
  # A failure in the foreground stops what runs behind it too.
  if [ -n "$behind_pid" ]; then kill -- "-$behind_pid" 2>/dev/null || true; fi
  summary
  rm -rf "$sandbox"
}
trap cleanup EXIT

# ---- timing
timings=$sandbox/timings
# CPU time (user+sys, ms) of every finished child of this shell; `times` runs here, not in a
# subshell, which would count its own children only.
_cpu() {
  times >"$sandbox/times.$BASHPID"
  awk 'NR == 2 {
    ms = 0
    for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); ms += (p[1] * 60 + p[2]) * 1000 }
    printf "%d", ms }' "$sandbox/times.$BASHPID"
}
# run_phase NAME FUNCTION: runs FUNCTION and notes its wall time and CPU time.
run_phase() {
  local name=$1 fn=$2 cpu=$sandbox/cpu.$BASHPID t0 c0 t1 c1 line
  echo "== $name"
  t0=$(date +%s%N)
  _cpu >"$cpu"
  c0=$(cat "$cpu")
  "$fn"
  t1=$(date +%s%N)
  _cpu >"$cpu"
  c1=$(cat "$cpu")
  line=$(printf '%-12s %7.1f s wall %8.1f s CPU%s' "$name" "$(((t1 - t0) / 1000000))e-3" "$((c1 - c0))e-3" \
    "${phase_note:-}")
  echo "$line" >>"$timings"
  echo "== $line"
}
# behind NAME FUNCTION [NAME FUNCTION...]: runs the phases one after the other in the background
# at the lowest priority, each one's output kept apart. await NAME waits for one of them, shows its
# output and fails if it failed; join waits for the last.
behind() {
  rm -f "$sandbox"/behind-*
  set -m  # its own process group, so a failure in the foreground can stop all of it
  (
    set +m  # what it starts stays in its group
    trap 'touch "$sandbox/behind-end" 2>/dev/null || true' EXIT
    renice -n 19 -p "$BASHPID" >/dev/null
    phase_note=" (behind the tests)"
    while [ $# -gt 0 ]; do
      status=0
      run_phase "$1" "$2" >"$sandbox/behind-$1.log" 2>&1 &
      wait $! || status=$?
      echo "$status" >"$sandbox/behind-$1.done"
      [ "$status" -eq 0 ] || exit "$status"
      shift 2
    done
  ) &
  behind_pid=$!
  set +m
}
await() {
  while [ ! -e "$sandbox/behind-$1.done" ] && [ ! -e "$sandbox/behind-end" ]; do
    sleep 1
  done
  cat "$sandbox/behind-$1.log" 2>/dev/null || true
  [ "$(cat "$sandbox/behind-$1.done" 2>/dev/null || echo 1)" -eq 0 ] || {
    echo "== $1 failed"
    return 1
  }
}
join() {
  wait "$behind_pid"
  behind_pid=
}
# behind_priority NICENESS: while tests run, what runs behind them takes only the time they leave;
# otherwise it takes its share like anything else on the machine (lowering needs root: without it,
# it stays low).
behind_priority() {
  [ -z "$behind_pid" ] || renice -n "$1" -g "$behind_pid" >/dev/null 2>&1 || true
}
summary() {
  [ -s "$timings" ] || return 0
  echo "== timings ($jobs cores)"
  cat "$timings"
  : >"$timings"
}

# ---- the builds
# What every configuration shares: faster to build, the same program.
speed=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMAREL_UNITY=ON -DDUNMAREL_PCH=ON)
# Line tables are all the tests and the sanitizers' reports use.
optimized=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
cached=()
fuzz=

# What is missing, then the tools found.
phase_deps() {
  "$root/scripts/deps.sh"
  if command -v mold >/dev/null 2>&1; then
    speed+=(-DDUNMAREL_LINKER=mold)
  fi
  # The full and the core-only builds compile the core with the same flags: the cache lets the
  # second take the first one's objects. It starts empty in a fresh clone; paths are taken
  # relative to the tree, so the two build directories hit the same entries.
  if command -v ccache >/dev/null 2>&1; then
    cached=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_DIR=${CCACHE_DIR:-$build-ccache} CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-2G}
  fi
  # The fuzz targets need clang's libFuzzer.
  if command -v clang++ >/dev/null 2>&1; then
    fuzz=$build-fuzz/tests/fuzz
  fi
}

phase_build_full() {
  cmake -S "$root" -B "$build" "${speed[@]}" "${optimized[@]}" "${cached[@]}"
  cmake --build "$build" -j "$jobs"
}

# The core alone, without the widget module: proves it never reaches a widget.
phase_build_core() {
  cmake -S "$root" -B "$build-core" "${speed[@]}" "${optimized[@]}" "${cached[@]}" \
    -DDUNMAREL_GUI=OFF -DDUNMAREL_BENCH=OFF
  cmake --build "$build-core" -j "$jobs"
}

# Everything with both sanitizers (GCC: clang 14 cannot build the keychain backend with all of
# UBSan's checks). -O1 keeps the build short; line tables are enough for the reports.
phase_build_sanitize() {
  # The fonts the full build fetched and cut down: the same files, not fetched again.
  if [ -d "$build/fonts" ] && [ ! -d "$build-sanitize/fonts" ]; then
    mkdir -p "$build-sanitize"
    cp -a "$build/fonts" "$build-sanitize/fonts"
  fi
  cmake -S "$root" -B "$build-sanitize" "${speed[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DDUNMAREL_SANITIZE=ON -DDUNMAREL_BENCH=OFF
  cmake --build "$build-sanitize" -j "$jobs"
}

# The fuzz targets, with clang's libFuzzer; the core alone is enough for them.
phase_build_fuzz() {
  if [ -z "$fuzz" ]; then
    echo "== clang++ not found: the fuzz targets are not built"
    return 0
  fi
  cmake -S "$root" -B "$build-fuzz" "${speed[@]}" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DDUNMAREL_FUZZ=ON -DDUNMAREL_GUI=OFF
  cmake --build "$build-fuzz" -j "$jobs" --target fuzzers
}

# ---- the tests
# More tests at once than cores: they mostly wait.
test_jobs=$((jobs * 2))

# in_session DIR...: ctest in each build directory (its log named after the directory), inside a
# private D-Bus session with its own unlocked gnome-keyring and the throwaway home. The home and
# its keyring stay from one session to the next.
in_session() {
  behind_priority 19
  mkdir -p "$sandbox/home" "$sandbox/run"
  chmod 700 "$sandbox/run"
  (
    export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run"
    export XDG_DATA_HOME="$sandbox/home/.local/share" XDG_CONFIG_HOME="$sandbox/home/.config"
    export QT_QPA_PLATFORM=offscreen
    dbus-run-session -- bash -c '
      set -eo pipefail
      printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      jobs=$1 logs=$2
      shift 2
      for dir in "$@"; do
        echo "== ctest in $dir"
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$logs/ctest-$(basename "$dir").log"
      done
    ' _ "$test_jobs" "$sandbox" "$@"
  )
  behind_priority 0
}

# Everything; then the core without widgets.
phase_tests() {
  in_session "$build"
}
phase_tests_core() {
  in_session "$build-core"
}

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer.
phase_tests_sanitize() {
  in_session "$build-sanitize"
}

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

phase_fuzz() {
  [ -n "$fuzz" ] || return 0
  echo "== fuzzing, ${fuzz_seconds}s per target, $jobs at a time"
  local failed=0 running=0 target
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
}

# ---- Windows
# The Windows program (scripts/windows/test.sh): cross-built behind the sanitizer tests, then its
# tests under Wine, the window checks and its package, before the fuzz targets.
windows_pass=${WINDOWS_PASS:-1}
phase_build_windows() {
  "$root/scripts/windows/test.sh" build
}
phase_tests_windows() {
  behind_priority 19
  WINDOWS_TEST_LOG="$sandbox/ctest-windows.log" "$root/scripts/windows/test.sh" test
  behind_priority 0
}

# ---- the run
# The tests mostly wait: what can be built meanwhile is built behind them.
run_phase deps phase_deps
run_phase full phase_build_full
behind core phase_build_core sanitize phase_build_sanitize
run_phase tests phase_tests
await core
run_phase tests-core phase_tests_core
await sanitize
join
if [ "$windows_pass" != 0 ]; then
  # The Windows tests under Wine mostly wait too: the fuzz targets are built behind them.
  behind windows-build phase_build_windows fuzz-build phase_build_fuzz
  run_phase tests-asan phase_tests_sanitize
  await windows-build
  run_phase tests-windows phase_tests_windows
else
  behind fuzz-build phase_build_fuzz
  run_phase tests-asan phase_tests_sanitize
fi
await fuzz-build
join
# The fuzz targets take both cores whole; nothing runs beside them.
if [ -n "$fuzz" ]; then
  run_phase fuzz phase_fuzz
fi
summary

# Test programs run in all the passes, for the closing line.
ran=0
for n in $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$sandbox"/ctest-*.log); do
  ran=$((ran + n))
done
echo "tests: $ran passed, 0 failed"
