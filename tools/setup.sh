#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), configures and builds.
# usage: tools/setup.sh BUILD_DIR [asan]
# Without "asan" it builds the programs only (optimised, no test binaries); with "asan" it builds
# everything, tests included, with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
mode=${2:-release}

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev qt6-svg-dev qt6-charts-dev libreadstat-dev libgif-dev fonts-liberation)
# the test build also runs the fuzzing targets of the file readers (clang, its libFuzzer and lld)
if [ "$mode" = asan ]; then packages+=(clang libclang-rt-14-dev lld); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF)
if [ "$mode" = asan ]; then
  flags=(-DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_TESTS=ON)
fi
cmake -S "$here" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
