#!/usr/bin/env bash
# Builds the fuzz targets (clang: libFuzzer with AddressSanitizer and UBSan) and runs all of them
# in parallel, each over its seeds and then for the given time.
#   scripts/fuzz.sh [seconds]     seconds per target, default 300; CI runs 10
#   scripts/fuzz.sh --build-only  builds the targets and runs none
# FUZZ_JOBS sets how many targets run at once (default: one per core), CORVAN_BUILD_JOBS the
# compiles at a time.
#
# Corpus entries found on the way go to build/fuzz/corpus/<target>/ and are kept for the next
# run, never written into the repository's seeds (fuzz/corpus/). A crash, leak, time-out or
# broken check leaves its input in build/fuzz/crashes/<target>/ with the run's log beside it,
# and the script ends non-zero. Reproduce one with build/fuzz/fuzz/<target>_fuzz <input>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
seconds=${1:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
if ! [[ $seconds =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [--build-only | seconds]   (FUZZ_JOBS: targets at a time)" >&2
  exit 2
fi

build_dir="$root/build/fuzz"
# -O1 -g1, as libFuzzer's own guide builds: a quarter less compile time than -O2 -g, and crash
# reports still name files and lines.
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" $("$root/scripts/generator.sh" "$build_dir") \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DCORVAN_BUILD_FUZZ=ON -DCORVAN_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build_dir" --parallel "${CORVAN_BUILD_JOBS:-$(nproc)}" --target corvan_fuzz
if [ "$build_only" = 1 ]; then exit 0; fi

logs="$build_dir/logs"
rm -rf "$logs"
mkdir -p "$logs"

run_target() {  # name
  local name=$1
  local corpus="$build_dir/corpus/$name" crashes="$build_dir/crashes/$name"
  local seeds="$root/fuzz/corpus/$name" dict="$root/fuzz/dict/$name.dict"
  mkdir -p "$corpus" "$crashes"
  local options=(-max_total_time="$seconds" -timeout=30 -close_fd_mask=1 -print_final_stats=1
                 -artifact_prefix="$crashes/")
  if [ -f "$dict" ]; then options+=(-dict="$dict"); fi
  # New entries go to the first folder only.
  local folders=("$corpus")
  if [ -d "$seeds" ]; then folders+=("$seeds"); fi
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 "$build_dir/fuzz/${name}_fuzz" "${options[@]}" "${folders[@]}" \
    >"$logs/$name.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cp "$logs/$name.log" "$crashes/$name.log"
  echo "$status" >"$logs/$name.status"
}

targets=()
for binary in "$build_dir"/fuzz/*_fuzz; do
  name=$(basename "$binary")
  targets+=("${name%_fuzz}")
done
echo "=== fuzzing ${#targets[@]} targets, ${seconds} s each, $jobs at a time ==="
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  status=$(cat "$logs/$name.status")
  # A run that stopped early may have printed neither figure.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
  coverage=$(grep -o 'cov: [0-9]*' "$logs/$name.log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    printf '%-24s ok      %10s runs  %s\n' "$name" "${execs:-?}" "$coverage"
  else
    printf '%-24s FAILED  exit %s, input and log in %s\n' "$name" "$status" \
      "build/fuzz/crashes/$name/"
    grep -E 'ERROR|runtime error|FUZZ_CHECK|SUMMARY' "$logs/$name.log" | head -5 | sed 's/^/    /' || true
    failed=1
  fi
done
exit "$failed"
