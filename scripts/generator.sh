#!/usr/bin/env bash
# Prints the generator switch for a build folder: Ninja for a new folder where it is installed
# (it schedules the whole tree at once and starts faster than make), nothing for a folder that
# is already configured, which keeps the generator it was made with.
#   scripts/generator.sh <build folder>
set -euo pipefail
if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  echo "-G Ninja"
fi
