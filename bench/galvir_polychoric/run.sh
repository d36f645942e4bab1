#!/usr/bin/env bash
# Times galvir27 on a polychoric correlation matrix of 25 ordinal variables (6 categories) over
# 2800 cases. Not a test. Usage: bench/galvir_polychoric/run.sh [path/to/galvir27]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program galvir27 engines/galvir/galvir27 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work/data.txt"
{
  echo "Polychoric correlations of 25 ordinal variables, 2800 cases"
  echo "DA NI=25 NO=2800 MA=PM"
  echo "RA FI=data.txt"
  echo "OR ALL"
  echo "OU MA=PM"
} >"$work/job.gv2"
/usr/bin/time -f "galvir27: %e s elapsed, %U s user, %M KB" "$program" "$work/job.gv2" "$work/job.out" </dev/null
grep -c " (PC)" "$work/job.out" | sed 's/^/pairs estimated: /'
