#!/usr/bin/env bash
# Times nivostat7 fitting a random intercept and slope model by IGLS to 1000 simulated groups of
# 10 records (the general three-level form with a single level-3 unit), and lme4's in-process
# maximum-likelihood fit of the same model. Not a test.
# Usage: bench/nivostat_igls/run.sh [path/to/nivostat7]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program nivostat7 engines/nivostat/nivostat7 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript "$here/lmer.R" "$work" 2>/dev/null
cat >"$work/igls.inp" <<'INP'
OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;
INFILE = data.dat ;
INPUT = one g x y ;
ID3 = one ; ID2 = g ; RANDOM3 = one ; RANDOM2 = one x ; RANDOM1 = one ;
FIXED = one x ; RESPONSE = y ;
INP
cd "$work"
/usr/bin/time -f "nivostat7: %e s elapsed, %U s user, %M KB" "$program" igls.inp igls.out -NWIN </dev/null >/dev/null
sed -n '/CONVERGENCE/,$p' igls.out | grep -E "CONVERGENCE|one  |x  |/|DEVIANCE"
