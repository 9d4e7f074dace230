#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [plain|asan|tsan] [cmake --build arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}
shift || true

# The plain flavour is a user's Release build, so that the optimiser's warnings show here.
case "$flavour" in
  plain) build_type=Release; sanitize="" ;;
  asan) build_type=RelWithDebInfo; sanitize="address,undefined" ;;
  tsan) build_type=RelWithDebInfo; sanitize="thread" ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac

build_dir="$root/build/$flavour"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" -DCORVAN_SANITIZE="$sanitize" \
  -DCORVAN_WERROR=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
