#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), configures and builds.
# usage: tools/setup.sh BUILD_DIR [asan]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
mode=${2:-release}

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$mode" = asan ]; then
  flags=(-DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON)
fi
cmake -S "$here" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
