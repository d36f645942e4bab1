#!/usr/bin/env bash
# Times TRV2S fitting the random-intercept logistic model of contraceptive use
# (mlmRev::Contraception, 1934 women in 60 districts) by maximum likelihood
# under the sixth-order Laplace approximation (PQL, then LAPLACE6), whole
# process, against lme4::glmer with 25-point adaptive quadrature on the same
# model in the same run. Not a test.
# Usage: bench/trv2s_laplace/run.sh [path/to/TRV2S]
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
cat >"$work/l6.trv" <<'TRV'
#random-intercept Laplace-6
LEVEL1:USE=INTRCPT1+URBAN+AGE
LEVEL2:INTRCPT1=INTRCPT2+RANDOM/
LEVEL2:URBAN=INTRCPT2/
LEVEL2:AGE=INTRCPT2/
NONLIN:BERNOULLI
MACROIT:100
MICROIT:500
STOPMACRO:0.000001
STOPMICRO:0.0000001
LAPLACE6:Y,100
HYPOTH:N
CONSTRAIN:N
HETEROL1VAR:N
LVR:N
RESFIL1:N
RESFIL2:N
LEV1OLS:0
FULLOUTPUT:N
OUTPUT:l6.out
TITLE:Laplace-6 benchmark
TRV
cat >"$work/l6.R" <<'RS'
suppressMessages({library(mlmRev); library(lme4)})
d <- Contraception
d$y <- as.integer(d$use == "Y")
d$u <- as.integer(d$urban == "Y")
fit <- glmer(y ~ u + age + (1 | district), d, binomial, nAGQ = 25)
print(fixef(fit))
RS
cd "$work"
start=$(date +%s.%N)
TMP="$work" "$program" con.mdm l6.trv </dev/null >run.log
mid=$(date +%s.%N)
Rscript l6.R >r.log 2>&1
end=$(date +%s.%N)
grep -A12 " Final estimation of fixed effects" l6.out | grep -A10 "(Laplace)" | grep "G[0-9]0"
cat r.log
awk -v a="$start" -v b="$mid" -v c="$end" \
  'BEGIN { t = b - a; r = c - b; printf "TRV2S: %.3f s  glmer nAGQ=25 (Rscript, whole process): %.3f s  ratio: %.1f\n", t, r, r / t }'
