#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build and an AddressSanitizer + UBSan build run
# the whole suite; a ThreadSanitizer build runs the tests of the threaded code; a clang build
# runs every fuzz target over its seeds and briefly beyond.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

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

"$root/scripts/build.sh" tsan --target corvan_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite tsan -L threads

echo "=== fuzz build ==="
"$root/scripts/fuzz.sh" 10
