#!/usr/bin/env bash
# Runs the plain suite on two cores shared with busy processes, several times over, and lists
# every test that failed at least once. A test that holds here holds on a loaded 2-core CI box.
#   scripts/stress-tests.sh [repetitions] [ctest arguments...]
# Environment: STRESS_CORES (default 0,1), STRESS_JOBS (tests in parallel, default 2),
# STRESS_BUSY (busy processes, default 2), STRESS_BUILD=0 to skip building.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repetitions=${1:-5}
shift || true
cores=${STRESS_CORES:-0,1}
jobs=${STRESS_JOBS:-2}
busy=${STRESS_BUSY:-2}
build_dir="$root/build/plain"

if ! [[ $repetitions =~ ^[1-9][0-9]*$ ]]; then
  echo "repetitions must be a positive number: $repetitions" >&2
  exit 2
fi
command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 2; }

# Pinned, the build's nproc is the number of cores it may use.
if [ "${STRESS_BUILD:-1}" != 0 ]; then
  taskset -c "$cores" "$root/scripts/build.sh" plain
fi

busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; ++i)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy_pids+=("$!")
done

echo "=== stress: plain suite x$repetitions on cores $cores, $jobs in parallel, $busy busy processes ==="
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
log="$build_dir/Testing/Temporary/StressTests.log"
mkdir -p "$(dirname "$log")"
status=0
(cd "$build_dir" &&
  taskset -c "$cores" ctest --parallel "$jobs" --repeat "until-fail:$repetitions" \
    --output-on-failure "$@") >"$log" 2>&1 || status=$?
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
stop_busy

grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
if [ "$status" -eq 0 ]; then
  echo "stress: every test passed $repetitions times"
  exit 0
fi
# ctest stops repeating a test at its first failure, so each failed test is listed once.
echo "stress: failed at least once (full output in $log):"
sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' || tail -n 20 "$log"
exit "$status"
