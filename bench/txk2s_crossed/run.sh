#!/usr/bin/env bash
# Times TXK2S fitting random intercepts over 2000 rows and 100 columns (20 cells per row,
# 40000 cells) by full maximum likelihood, and lme4::lmer(REML = FALSE) on the same data in
# the same run. Not a test. Usage: bench/txk2s_crossed/run.sh [path/to/TXK2S]
# Without an argument it builds the optimised program in build-bench/ first. The elapsed time
# of TXK2S includes its pause before exit; its user time is the estimation.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TXK2S trv/txk2/TXK2S "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work"
(cd "$work" && TMP="$work" "$program" -r crossed.mdmt </dev/null >make.log 2>&1)
cat >"$work/crossed.cmd" <<'CMD'
LEVEL1:Y=INTRCPT1+X+RANDOM
ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC
ROWCOL:X=theta
NUMIT:1000,N
STOPVAL:0.0000001
HYPOTH:N
RESROW:N
RESCOL:N
DEFLECTION:INDEPENDENT
OUTPUT:crossed.out
TITLE:crossed benchmark
CMD
cd "$work"
TMP="$work" /usr/bin/time -f "TXK2S: %e s elapsed, %U s user, %M KB" "$program" crossed.mdm crossed.cmd </dev/null >run.log
grep -c "likelihood function at iteration" run.log | sed 's/^/iterations: /'
grep -E " Deviance | Sigma_squared = " crossed.out | tail -2
if command -v Rscript >/dev/null; then
  Rscript -e 'suppressMessages(library(lme4)); d <- read.table("cells.dat", col.names = c("row", "col", "x", "y"));
    t <- system.time(m <- lmer(y ~ x + (1 | row) + (1 | col), data = d, REML = FALSE));
    cat(sprintf("lme4: %.2f s elapsed, deviance %.4f, sigma2 %.5f\n", t[["elapsed"]], deviance(m), sigma(m)^2))'
fi
