#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [plain|asan|tsan] [cmake --build arguments...]
# CORVAN_BUILD_JOBS sets the compiles at a time (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}
shift || true

# The plain flavour is a user's Release build, so that the optimiser's warnings show here.
# The sanitizer flavours build at -O1 with line tables only: half the compile time of -O2 -g,
# and reports still name files and lines.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
case "$flavour" in
  plain) flags=(-DCMAKE_BUILD_TYPE=Release -DCORVAN_SANITIZE=) ;;
  # The benchmarks are built and checked by the plain flavour; the sanitizer ones skip them.
  # Its test files at -O0: half their compile time, and the code they test stays at -O1.
  asan) flags=("${sanitizer_flags[@]}" -DCORVAN_SANITIZE=address,undefined -DCORVAN_BUILD_BENCH=OFF
               -DCORVAN_TEST_COMPILE_OPTIONS=-O0) ;;
  tsan) flags=("${sanitizer_flags[@]}" -DCORVAN_SANITIZE=thread -DCORVAN_BUILD_BENCH=OFF) ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac

build_dir="$root/build/$flavour"
cmake -S "$root" -B "$build_dir" $("$root/scripts/generator.sh" "$build_dir") "${flags[@]}" \
  -DCORVAN_WERROR=ON >/dev/null
cmake --build "$build_dir" --parallel "${CORVAN_BUILD_JOBS:-$(nproc)}" "$@"
