#!/usr/bin/env bash
# Times korvel87 on the two-level factor model of lavaan's Demo.twolevel (y1-y4, 200 clusters,
# 2500 cases; one factor at each level): the whole process, the unrestricted and the structural
# fit, and in the same run lavaan's sem() of the same model (package loading excluded).
# Not a test. Usage: bench/korvel_twolevel/run.sh [path/to/korvel87] [runs]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-5}"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript "$here/sem.R" "$work"
python3 "$here/make_gvd.py" "$work/demo.txt" "$work/demo.gvd" cluster,y1,y2,y3,y4,w1
cat >"$work/demo.spl" <<'SPL'
Demo two-level, between
DA NI=6 NO=2500 NG=2 MA=CM
RA FI=demo.gvd
$CLUSTER cluster
SE
y1 y2 y3 y4 /
MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR
FI LX(1,1)
VA 1 LX(1,1)
OU
Demo two-level, within
DA NI=6 NO=2500 MA=CM
RA FI=demo.gvd
SE
y1 y2 y3 y4 /
MO LX=FU,FR TD=DI,FR PH=SY,FR
FI LX(1,1)
VA 1 LX(1,1)
OU ME=ML
SPL
cd "$work"
# one run for the record: its chi-square and its memory
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f "korvel87: %e s elapsed, %U s user, %M KB" \
    "$program" demo.spl demo.out -NWIN </dev/null >/dev/null || true
fi
grep -E "Full Information ML Chi-Square|Degrees of Freedom" demo.out | sed 's/^ */korvel87: /'
start=$(date +%s%N)
for ((i = 0; i < runs; i++)); do
  "$program" demo.spl demo.out -NWIN </dev/null >/dev/null || true
done
end=$(date +%s%N)
awk -v ns=$((end - start)) -v n="$runs" \
  'BEGIN { printf "korvel87: %d runs, %.3f s per run (whole process)\n", n, ns / n / 1e9 }'
