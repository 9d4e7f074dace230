#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build and an AddressSanitizer + UBSan build run
# the whole suite; a ThreadSanitizer build runs the tests of the threaded code; a clang build
# runs every fuzz target over its seeds and briefly beyond.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

# The ThreadSanitizer and fuzz builds start at once, at the lowest priority: they take only the
# cores the plain and sanitizer stages leave idle (links, test runs), so the tests run as fast
# as they would alone. Each has its own process group, so that an early exit stops it whole.
mkdir -p "$root/build"
background_pids=()
stop_background() {
  local pid
  for pid in "${background_pids[@]}"; do
    [ -z "$pid" ] || kill -- "-$pid" 2>/dev/null || true
  done
}
trap stop_background EXIT
start_background() {  # log file, command...
  local log=$1
  shift
  setsid nice -n 19 "$@" >"$log" 2>&1 &
  background_pids+=("$!")
}
wait_background() {  # index, log file, what
  if ! wait "${background_pids[$1]}"; then
    echo "$3 failed; the last lines of $2:" >&2
    tail -n 40 "$2" >&2
    exit 1
  fi
  background_pids[$1]=""
}

tsan_log="$root/build/tsan-build.log"
fuzz_log="$root/build/fuzz-build.log"
start_background "$tsan_log" "$root/scripts/build.sh" tsan --target corvan_thread_tests
start_background "$fuzz_log" "$root/scripts/fuzz.sh" --build-only

run_suite() {  # flavour [ctest arguments...]
  local flavour=$1
  shift
  echo "=== $flavour build ==="
  (cd "$root/build/$flavour" && ctest --output-on-failure --parallel "$jobs" "$@")
}

"$root/scripts/build.sh" plain
run_suite plain

"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite asan

wait_background 0 "$tsan_log" "The ThreadSanitizer build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite tsan -L threads

wait_background 1 "$fuzz_log" "The fuzz build"
echo "=== fuzz build ==="
"$root/scripts/fuzz.sh" 10
