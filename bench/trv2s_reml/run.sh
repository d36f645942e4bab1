#!/usr/bin/env bash
# Times TRV2S fitting a random-intercept-and-slope model by REML to 160 simulated groups of
# about 45 cases (7200 in all) as a whole process, against lme4::lmer(REML = TRUE) fitting the
# same model in process (no R start-up), and prints one line: both median times and their ratio.
# Above it the estimates of both side by side, which must agree to 4 significant digits.
# Not a test. Usage: bench/trv2s_reml/run.sh [path/to/TRV2S]
# Without an argument it builds the optimised program in build-bench/ first. RUNS (default 41)
# whole runs of TRV2S and LMER_RUNS (default 21) fits of lmer are timed; with BENCH_CPU set
# (a processor list such as 2) both run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TRV2S trv/trv2s/TRV2S "${1:-}")
runs=${RUNS:-41}
lmer_runs=${LMER_RUNS:-21}
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
if ! Rscript -e 'library(lme4)' >/dev/null 2>&1; then
  echo "R with lme4 is needed for the comparison: apt-get install r-cran-lme4" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work"
(cd "$work" && TMP="$work" "$program" -r reml.mdmt </dev/null >make.log 2>&1)
# The convergence criterion is the one at which the estimates agree with lmer's.
cat >"$work/reml.trv" <<'TRV'
#REML fit of a random intercept and slope
NUMIT:1000,N
STOPVAL:0.0000000001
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
export TMP="$work"
read -r ours ours_min ours_max < <("${pin[@]}" python3 "$here/../time_runs.py" "$runs" 3 "$program" reml.mdm reml.trv)
"${pin[@]}" Rscript "$here/lmer.R" "$work" "$lmer_runs" >lmer.txt
read -r peer peer_min peer_max <lmer.txt
grep -E "Iterations stopped|WARNING: the iterations" reml.out
# The estimates of the report: the final fixed effects, sigma^2, Tau and the deviance.
awk '
  / Final estimation of fixed effects:/ { fixed = !seen; seen = 1 }
  fixed && $2 ~ /^G[01][01]$/ { print $2, $3 }
  fixed && /^ -+$/ && ++rules == 3 { fixed = 0 }
  / Sigma_squared =/ { s2 = $3 }
  /^ Tau$/ { row = 1; next }
  row == 1 { t00 = $(NF - 1); row = 2; next }
  row == 2 { t10 = $(NF - 1); t11 = $NF; row = 0 }
  /^ Deviance / { dev = $NF }
  END { print "tau00", t00; print "tau11", t11; print "tau10", t10; print "sigma2", s2; print "deviance", dev }
' reml.out >ours.txt
tail -n +2 lmer.txt | awk '
  NR == FNR { ours[$1] = $2; next }
  {
    d = ours[$1] - $2; if (d < 0) d = -d
    a = $2 < 0 ? -$2 : $2
    verdict = d <= 5e-4 * a ? "agree" : "DIFFER"
    printf "%-9s TRV2S %14.7g  lmer %14.7g  %s to 4 significant digits\n", $1, ours[$1], $2, verdict
  }
' ours.txt -
awk -v o="$ours" -v omin="$ours_min" -v omax="$ours_max" -v p="$peer" -v pmin="$peer_min" -v pmax="$peer_max" \
  -v n="$runs" -v m="$lmer_runs" 'BEGIN {
  printf "TRV2S %.4f s (median of %d whole runs, %.4f-%.4f), lmer %.4f s (median of %d fits in process, %.4f-%.4f), lmer/TRV2S %.1f\n",
    o, n, omin, omax, p, m, pmin, pmax, p / o }'
