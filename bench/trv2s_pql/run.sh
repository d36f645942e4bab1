#!/usr/bin/env bash
# Times TRV2S fitting the random-intercept logistic model of contraceptive use
# (mlmRev::Contraception, 1934 women in 60 districts) by PQL, whole process,
# against MASS::glmmPQL on the same model in the same run. Not a test.
# Usage: bench/trv2s_pql/run.sh [path/to/TRV2S]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TRV2S trv/trv2s/TRV2S "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/trv/trv2s/tests/testdata/nl_contraception/"{con.mdmt,l1.dat,l2.dat} "$work/"
(cd "$work" && TMP="$work" "$program" -r con.mdmt </dev/null >make.log 2>&1)
cat >"$work/pql.trv" <<'TRV'
#random-intercept PQL
LEVEL1:USE=INTRCPT1+URBAN+AGE
LEVEL2:INTRCPT1=INTRCPT2+RANDOM/
LEVEL2:URBAN=INTRCPT2/
LEVEL2:AGE=INTRCPT2/
NONLIN:BERNOULLI
MACROIT:100
MICROIT:500
STOPMACRO:0.000001
STOPMICRO:0.0000001
MLF:Y
HYPOTH:N
CONSTRAIN:N
HETEROL1VAR:N
LVR:N
RESFIL1:N
RESFIL2:N
LEV1OLS:0
FULLOUTPUT:N
OUTPUT:pql.out
TITLE:PQL benchmark
TRV
cat >"$work/pql.R" <<'RS'
suppressMessages({library(mlmRev); library(MASS)})
d <- Contraception
d$y <- as.integer(d$use == "Y")
d$u <- as.integer(d$urban == "Y")
fit <- glmmPQL(y ~ u + age, ~1 | district, binomial, data = d, niter = 100, verbose = FALSE)
print(nlme::fixef(fit))
RS
cd "$work"
start=$(date +%s.%N)
TMP="$work" "$program" con.mdm pql.trv </dev/null >run.log
mid=$(date +%s.%N)
Rscript pql.R >r.log 2>&1
end=$(date +%s.%N)
grep -A12 " Final estimation of fixed effects: (Unit-specific model)" pql.out | grep "G[0-9]0"
cat r.log
awk -v a="$start" -v b="$mid" -v c="$end" \
  'BEGIN { t = b - a; r = c - b; printf "TRV2S: %.3f s  glmmPQL (Rscript, whole process): %.3f s  ratio: %.1f\n", t, r, r / t }'
