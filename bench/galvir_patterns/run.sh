#!/usr/bin/env bash
# Times the response patterns of galvir27 (the FREQ file) on 100000 cases of 10 ordinal
# variables (6 categories). The run asks for no matrix, so it reads the data, makes the first
# pass and the univariate tables and then the patterns: its time bounds that of the patterns.
# Not a test. Usage: bench/galvir_patterns/run.sh [path/to/galvir27]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program galvir27 engines/galvir/galvir27 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/../galvir_polychoric/make_data.py" "$work/data.txt" 100000 10
{
  echo "Response patterns of 10 ordinal variables, 100000 cases"
  echo "DA NI=10 NO=100000"
  echo "RA FI=data.txt"
  echo "OR ALL"
  echo "OU"
} >"$work/job.gv2"
/usr/bin/time -f "galvir27: %e s elapsed, %U s user, %M KB" "$program" "$work/job.gv2" "$work/job.out" </dev/null
grep "distinct response patterns" "$work/job.out"
wc -l <"$work/data.FREQ" | sed 's/^/FREQ lines: /'
