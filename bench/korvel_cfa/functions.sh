#!/usr/bin/env bash
# Writes engines/korvel/korvel87.functions: the functions a run of the bench job executes, which
# the optimised build lays out together (cmake's suite_order_functions). Run it again when the
# code a run executes has changed much. Needs valgrind. Not a test.
# Usage: bench/korvel_cfa/functions.sh [path/to/korvel87]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/engines/korvel/tests/testdata/estimation/hs1939.ks8" "$work/cfa.ks8"
cd "$work"
valgrind --tool=callgrind --demangle=no --callgrind-out-file=profile "$program" cfa.ks8 cfa.out -NWIN \
  </dev/null >/dev/null 2>&1
list="$root/engines/korvel/korvel87.functions"
{
  echo "# korvel87: the functions a run of the bench job executes (bench/korvel_cfa/functions.sh)"
  # every executed function once; a constructor or destructor also under the name of the
  # variant whose section holds the code
  sed -nE "s/^c?fn=\([0-9]+\) (_Z[^ ']*|[A-Za-z_][A-Za-z0-9_.]*)\$/\1/p" profile | sort -u |
    sed -E 'p; s/C1(E|I)/C2\1/; s/D1Ev/D2Ev/' | awk '!seen[$0]++'
} >"$list"
echo "$(grep -vc '^#' "$list") functions in $list"
