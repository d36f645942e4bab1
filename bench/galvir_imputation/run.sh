#!/usr/bin/env bash
# Times galvir27 on a multiple imputation (MC, 20 data sets) of 5000 cases × 10 variables with
# 30 % of the values missing. Not a test. Usage: bench/galvir_imputation/run.sh [path/to/galvir27]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program galvir27 engines/galvir/galvir27 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work/data.gvd"
{
  echo "Multiple imputation of 5000 cases, 10 variables, 30 % missing"
  echo "SY='data.gvd'"
  echo "MC CC=0.00001 IT=200 TC=0"
  echo "OU MA=CM IX=4567 RP=20"
} >"$work/job.gv2"
/usr/bin/time -f "galvir27: %e s elapsed, %U s user, %M KB" "$program" "$work/job.gv2" "$work/job.out" </dev/null
grep "missing-value patterns\|Convergence of EM" "$work/job.out"
ls -l "$work/imputed_data.gvd" | awk '{print "imputed_data.gvd: " $5 " bytes"}'
