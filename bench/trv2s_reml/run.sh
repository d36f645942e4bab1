#!/usr/bin/env bash
# Times TRV2S fitting a random-intercept-and-slope model by REML to 160 simulated groups of
# about 45 cases (7200 in all). Not a test. Usage: bench/trv2s_reml/run.sh [path/to/TRV2S]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TRV2S trv/trv2s/TRV2S "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work"
(cd "$work" && TMP="$work" "$program" -r reml.mdmt </dev/null >make.log 2>&1)
cat >"$work/reml.trv" <<'TRV'
#REML fit of a random intercept and slope
NUMIT:1000,N
LEVEL1:Y=INTRCPT1+X+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/
LEVEL2:X=INTRCPT2+W+RANDOM/
HYPOTH:n
HETEROL1VAR:N
LVR:N
CONSTRAIN:N
RESFIL1:N
RESFIL2:N
HOMVAR:Y
LEV1OLS:0
FULLOUTPUT:Y
OUTPUT:reml.out
TITLE:REML benchmark
TRV
cd "$work"
TMP="$work" /usr/bin/time -f "TRV2S: %e s elapsed, %U s user, %M KB" "$program" reml.mdm reml.trv </dev/null >run.log
grep -E "Iterations stopped|WARNING: the iterations" reml.out || true
grep -c "likelihood function at iteration" run.log | sed 's/^/iterations: /'
grep -A8 " Final estimation of variance components:" reml.out
