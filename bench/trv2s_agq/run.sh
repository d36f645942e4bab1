#!/usr/bin/env bash
# Times TRV2S fitting the random-intercept logistic model of wheeze on age and the mother's
# smoking (geepack::ohio, 537 children, 2148 records) by adaptive Gauss-Hermite quadrature
# with k points (AGQ=k, after the PQL fit that gives its start), whole process, median of
# RUNS runs, against lme4::glmer(nAGQ = k) on the same model in the same run (the median of
# five fits inside R). Prints both fits' estimates and one line: ours, the peer, the ratio.
# Not a test.
# Usage: bench/trv2s_agq/run.sh [path/to/TRV2S]    (POINTS="1 5 9" for other rules, RUNS=5)
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TRV2S trv/trv2s/TRV2S "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript "$here/export.R" "$work"
cp "$here/ohio.mdmt" "$work/"
cd "$work"
TMP="$work" "$program" -r ohio.mdmt </dev/null >make.log 2>&1
for k in ${POINTS:-5}; do
  cat >"agq$k.trv" <<TRV
#random-intercept adaptive quadrature
LEVEL1:RESP=INTRCPT1+AGE
LEVEL2:INTRCPT1=INTRCPT2+SMOKE+RANDOM/
LEVEL2:AGE=INTRCPT2/
NONLIN:BERNOULLI
MACROIT:100
MICROIT:500
STOPMACRO:0.0001
STOPMICRO:0.0000001
AGQ=$k:Y
HYPOTH:N
CONSTRAIN:N
HETEROL1VAR:N
LVR:N
RESFIL1:N
RESFIL2:N
LEV1OLS:0
FULLOUTPUT:N
OUTPUT:agq$k.out
TITLE:ohio adaptive quadrature
TRV
  bench_times=()
  TMP="$work" bench_time "${RUNS:-5}" "$program" ohio.mdm "agq$k.trv"
  ours=$(bench_median)
  Rscript "$here/glmer.R" "$k" >"glmer$k.txt"
  peer=$(awk '/^glmer:/ { print $2 }' "glmer$k.txt")
  block=$(sed -n "/ADAPTIVE GAUSS-HERMITE QUADRATURE WITH $k POINTS/,/Number of estimated parameters/p" "agq$k.out")
  echo "AGQ=$k             TRV2S       glmer"
  worst=0
  for name in G00 G01 G10; do
    a=$(awk -v n="$name" '$2 == n { print $3; exit }' <<<"$block")
    b=$(awk -v n="$name" '$1 == "estimate" && $2 == n { print $3 }' "glmer$k.txt")
    worst=$(awk -v a="$a" -v b="$b" -v w="$worst" 'BEGIN { d = (a - b) / b; if (d < 0) d = -d; print (d > w ? d : w) }')
    printf '%-10s %12s %12s\n' "$name" "$a" "$b"
  done
  printf '%-10s %12s %12s\n' tau "$(awk '/^ INTRCPT1,B0/ { print $2; exit }' <<<"$block")" \
    "$(awk '$2 == "tau" { print $3 }' "glmer$k.txt")"
  printf '%-10s %12s %12s\n' deviance "$(awk '/ Deviance / { print $NF }' <<<"$block")" \
    "$(awk '$1 == "deviance" { print $2 }' "glmer$k.txt")"
  bench_ratio "TRV2S AGQ=$k" "$ours" "glmer nAGQ=$k" "$peer" "$worst" 3 "fixed effects"
done
