#!/usr/bin/env bash
# Installs the Debian packages the build needs; skips what is already installed.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config lld
  libceres-dev libeigen3-dev libsuitesparse-dev libgoogle-glog-dev
  libprotobuf-dev protobuf-compiler libjsoncpp-dev zlib1g-dev
  libhidapi-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev  # the fuzz build: clang with libFuzzer and the sanitizer runtimes
  e2fsprogs btrfs-progs  # the writer's tests on nearly full disks of these file systems
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
