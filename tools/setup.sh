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
# and opens the converted reports in their own programs: LaTeX documents are typeset (pdflatex with
# the Latin Modern fonts) and read back (pdftotext), HTML pages are loaded by a headless Chromium,
# RTF documents are read by LibreOffice's word processor
if [ "$mode" = asan ]; then packages+=(texlive-latex-base lmodern poppler-utils chromium libreoffice-writer-nogui); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Runs an apt-get command; while another install holds the package manager's lock, waits for it
# (up to 20 minutes) instead of failing.
apt_waiting() {
  local log status
  log=$(mktemp)
  for _ in $(seq 120); do
    status=0
    apt-get -o DPkg::Lock::Timeout=10 "$@" 2>"$log" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock\|Unable to acquire\|Unable to lock" "$log"; then
      cat "$log" >&2
      rm -f "$log"
      return "$status"
    fi
    echo "waiting for another package installation to finish ..." >&2
    sleep 10
  done
  cat "$log" >&2
  rm -f "$log"
  return 1
}
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt_waiting update -qq
  apt_waiting install -y -qq "${missing[@]}"
fi

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF)
if [ "$mode" = asan ]; then
  # clang compiles the instrumented code in about half the time gcc takes
  flags=(-DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_TESTS=ON -DCMAKE_CXX_COMPILER=clang++)
fi
# a build folder configured with the other compiler is configured afresh: CMake would otherwise drop
# its cache on the change of compiler and, with it, the options given here
if [ "$mode" = asan ] && [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
  flags+=(--fresh)
fi
cmake -S "$here" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build"
