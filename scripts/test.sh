#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build and an AddressSanitizer + UBSan build run
# the whole suite; a ThreadSanitizer build runs the tests of the threaded code; a clang build
# runs every fuzz target over its seeds and briefly beyond.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

# Each stage says when it starts, in seconds from here.
stage() { echo "=== $1 (at ${SECONDS} s) ==="; }
SECONDS=0

run_suite() {  # flavour tests-at-once [ctest arguments...]
  local flavour=$1 parallel=$2
  shift 2
  stage "$flavour tests"
  (cd "$root/build/$flavour" && ctest --output-on-failure --parallel "$parallel" "$@")
}

stage "plain build"
"$root/scripts/build.sh" plain
# The plain tests spend half their time waiting on simulated devices in real time: two per core
# keep the cores busy. The sanitizers' runs are mostly bound by CPU, yet wait a fifth of the
# time: three per two cores.
run_suite plain $((2 * jobs))
sanitizer_jobs=$(((3 * jobs + 1) / 2))

stage "asan build"
"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite asan "$sanitizer_jobs"

stage "tsan build"
"$root/scripts/build.sh" tsan --target corvan_thread_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite tsan "$sanitizer_jobs" -L threads

stage "fuzz build"
"$root/scripts/fuzz.sh" 10
stage "done"
