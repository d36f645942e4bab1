#!/usr/bin/env bash
# Times galvir27 on the two-factor NOR fit of ten ordinal bfi items (six categories, about
# 2000 distinct response patterns, 64 quadrature points). Not a test.
# Usage: bench/galvir_ordinal_fa/run.sh [path/to/galvir27]
# Without an argument it builds the optimised program in build-bench/ first. Needs R with psych.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program galvir27 engines/galvir/galvir27 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript "$here/make_data.R" "$work/bfi.raw"
{
  echo "Two-factor NOR model of ten bfi items"
  echo "DA NI=10"
  echo "LA"
  echo "N1 N2 N3 N4 N5 C1 C2 C3 C4 C5"
  echo "RA FI=bfi.raw"
  echo "OR ALL"
  echo "FA NF=2 NO"
  echo "OU MA=KM"
} >"$work/job.gv2"
(cd "$work" && /usr/bin/time -f "galvir27: %e s elapsed, %U s user, %M KB" "$program" job.gv2 job.out </dev/null)
grep -h "Number of Distinct Response Patterns\|Time for\|Maximum Log Likelihood  =" "$work/bfi.NOR"
