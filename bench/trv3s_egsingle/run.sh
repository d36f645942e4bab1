#!/usr/bin/env bash
# Times TRV3S fitting math on year with random intercepts and slopes for children
# and schools (mlmRev::egsingle, 7230 records, 1721 children, 60 schools) by full ML,
# in process without the pause before the end, against lme4::lmer on the same model
# in the same run. Not a test.
# Usage: bench/trv3s_egsingle/run.sh [build folder of an optimised build]
# Without an argument it builds the optimised libraries in build-bench/ first. With
# BENCH_CPU set (a processor list such as 2) both programs run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/../program.sh"
build="$(bench_build TRV3S "${1:-}")"
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
libs=("$build/trv/trv3/libtrv3_lib.a" "$build/trv/core/libtrv_core.a" "$build/engines/shared/libengines_shared.a")
g++ -std=c++20 -O2 -I"$root/trv/trv3" -I"$root/trv/core" -I"$root/trv" -I"$root/engines" \
  "$here/fit_in_process.cpp" "${libs[@]}" -lreadstat -o "$work/fit_in_process"
cp "$root/trv/trv3/tests/testdata/egsingle/"{eg.mdmt,eg1.dat,eg2.dat,eg3.dat} "$work/"
(cd "$work" && TMP="$work" "$build/trv/trv3/TRV3S" -r eg.mdmt </dev/null >make.log 2>&1)
cat >"$work/eg.trv" <<'TRV'
#egsingle: math on year, random intercept and slope for children and schools
NUMIT:1000,N
STOPVAL:0.0000001
NONLIN:n
LEVEL1:MATH=INTRCPT1+YEAR+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+RANDOM/
LEVEL3:INTRCPT2=INTRCPT3+RANDOM/
LEVEL2:YEAR=INTRCPT2+RANDOM/
LEVEL3:INTRCPT2=INTRCPT3+RANDOM/
RESFIL1:N
RESFIL2:N
RESFIL3:N
HYPOTH:n
CONSTRAIN:N
LVR-BETA:N
TITLE:egsingle benchmark
OUTPUT:eg.out
TRV
cd "$work"
TMP="$work" "${pin[@]}" ./fit_in_process 1 eg.mdm eg.trv >/dev/null  # warm-up
TMP="$work" "${pin[@]}" ./fit_in_process 11 eg.mdm eg.trv | tee trv3s.txt
"${pin[@]}" Rscript -e '
suppressMessages({library(lme4); library(mlmRev)})
fit <- function() lmer(math ~ year + (year | schoolid) + (year | schoolid:childid), data = egsingle, REML = FALSE)
invisible(fit())
t <- replicate(5, system.time(fit())[["elapsed"]])
cat(sprintf("lmer: %.3f s (median of 5 runs)\n", median(t)))' | tee lmer.txt
trv=$(awk '/^TRV3S:/ { print $2 }' trv3s.txt)
lmer=$(awk '/^lmer:/ { print $2 }' lmer.txt)
awk -v t="$trv" -v l="$lmer" 'BEGIN { printf "lmer / TRV3S: %.1f\n", l / t }'
grep -E "Iterations stopped|WARNING: the iterations" eg.out || true
sed -n "/ Final estimation of fixed effects:/,/^\$/p" eg.out | grep -E "INTRCPT3, G[01]00"
grep -E "^Deviance" eg.out
