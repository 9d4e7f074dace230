#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [plain|asan|tsan] [cmake --build arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}
shift || true

case "$flavour" in
  plain) sanitize="" ;;
  asan) sanitize="address,undefined" ;;
  tsan) sanitize="thread" ;;
  *) echo "unknown build flavour: $flavour" >&2; exit 2 ;;
esac

build_dir="$root/build/$flavour"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
