#!/usr/bin/env bash
# Times korvel87 on the three-factor example (9 variables, N = 301, ML): the whole process,
# many runs. Not a test. Usage: bench/korvel_cfa/run.sh [path/to/korvel87] [runs]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-200}"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/engines/korvel/tests/testdata/estimation/hs1939.ks8" "$work/cfa.ks8"
cd "$work"
# one run for the record: its last fit value and its memory
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f "korvel87: %e s elapsed, %U s user, %M KB" \
    "$program" cfa.ks8 cfa.out -NWIN </dev/null >/dev/null || true
fi
grep -E '^ {10}[ 0-9]{10}   .*E[+-][0-9][0-9]$' cfa.out | tail -1 | awk '{print "last fit value: " $NF}'
start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do
  "$program" cfa.ks8 cfa.out -NWIN </dev/null >/dev/null || true
done
end=$(date +%s%N)
awk -v ns=$((end - start)) -v n="$runs" \
  'BEGIN { printf "korvel87: %d runs, %.3f ms per run (whole process)\n", n, ns / n / 1e6 }'
