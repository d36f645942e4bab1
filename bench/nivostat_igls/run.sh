#!/usr/bin/env bash
# Times nivostat7 fitting a random intercept and slope model by IGLS to 1000 simulated groups of
# 10 records (the general three-level form with a single level-3 unit) as a whole process, and
# lme4's in-process maximum-likelihood fit of the same model. Prints the median times and lme4's
# over ours on one line, then whether the seven estimates (two coefficients, three level-2 and one
# level-1 variance parameters, the deviance) agree to 4 significant digits. Not a test.
# Usage: bench/nivostat_igls/run.sh [path/to/nivostat7]
# Without an argument it builds the optimised program in build-bench/ first. RUNS (default 21)
# whole runs of nivostat7, half before and half after LMER_RUNS (default 11) fits of lmer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program nivostat7 engines/nivostat/nivostat7 "${1:-}")
if ! Rscript -e 'library(lme4)' >/dev/null 2>&1; then
  echo "R with lme4 writes the data and is the peer: apt-get install r-cran-lme4" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/igls.inp" <<'INP'
OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;
INFILE = data.dat ;
INPUT = one g x y ;
ID3 = one ; ID2 = g ; RANDOM3 = one ; RANDOM2 = one x ; RANDOM1 = one ;
FIXED = one x ; RESPONSE = y ;
INP
cd "$work"
runs=${RUNS:-21}
Rscript "$here/lmer.R" "$work" 0 >/dev/null 2>&1  # the data file only
"$program" igls.inp igls.out -NWIN </dev/null >/dev/null
bench_times=()
bench_time $((runs / 2)) "$program" igls.inp igls.out -NWIN
peer=$(Rscript "$here/lmer.R" "$work" "${LMER_RUNS:-11}" 2>/dev/null)
bench_time $((runs - runs / 2)) "$program" igls.inp igls.out -NWIN
ours=$(bench_median)
awk -v o="$ours" -v p="$peer" 'BEGIN { printf "nivostat7 %.4f s, lme4::lmer %.4f s, ratio %.1f\n", o, p, p / o }'
# our estimates in lme4's order
awk '/CONVERGENCE REACHED/ { done = 1 } !done { next }
     /^  one   / && NF == 5 { f1 = $2 } /^  x     / && NF == 5 { f2 = $2 }
     /^  one     \/one/ && !l2++ { t11 = $3; next } /^  x       \/one/ { t21 = $3 } /^  x       \/x/ { t22 = $3 }
     /^  one     \/one/ { s2 = $3 } /DEVIANCE=/ { dev = $NF }
     END { print f1; print f2; print t11; print t21; print t22; print s2; print dev }' igls.out >ours.txt
# agreement: the two differ by at most half a unit of the fourth significant digit
paste ours.txt lmer.txt | awk '
  function abs(v) { return v < 0 ? -v : v }
  { n++; m = abs($1) > abs($2) ? abs($1) : abs($2); unit = m > 0 ? 10 ^ (int(log(m) / log(10) + 100) - 100 - 3) : 0
    if (abs($1 - $2) > 0.5 * unit) { bad++; printf "  estimate %d: ours %s, lme4 %s\n", n, $1, $2 } }
  END { if (n != 7) { print "estimates: " n " of 7 read from the report"; exit 1 }
        print bad ? "estimates differ in the first 4 significant digits" : "estimates agree to 4 significant digits" }'
