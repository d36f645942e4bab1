#!/usr/bin/env bash
# Times TXK2S fitting students crossed with lecturers in lme4::InstEval (random intercepts of
# both, full maximum likelihood) as a whole process, against lme4::lmer(REML = FALSE) fitting the
# same model in process, on 10 %, 25 %, 50 % and all of the students (drawn at random with a
# fixed seed by export.R; 7136, 18 778, 37 469 and 73 421 ratings). Per size: TXK2S's estimates
# beside the maximum (lme4's profiled deviance minimised to the rounding of optim, lmer.R) and
# lmer's own, at TXK2S's printed digits, then one line with the median times and their ratio.
# Last, the growth of each program's time in the number of ratings (the exponent of a power law
# fitted over the sizes). Not a test. Usage: bench/txk2s_insteval/run.sh [path/to/TXK2S]
# Without an argument it builds the optimised program in build-bench/ first. RUNS (default 3)
# runs of each; SIZES (default "10 25 50 100") the percentages of the students; with BENCH_CPU
# set (a processor list such as 2) both run pinned to those processors. The ratio is taken on the
# processor time (user and system) of both: TXK2S's whole process against lmer's fit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program TXK2S trv/txk2/TXK2S "${1:-}")
runs=${RUNS:-3}
sizes=${SIZES:-10 25 50 100}
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
if ! Rscript -e 'library(lme4)' >/dev/null 2>&1; then
  echo "R with lme4 is needed for the data and the comparison: apt-get install r-cran-lme4" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
growth="$work/growth.txt"
for percent in $sizes; do
  dir="$work/p$percent"
  mkdir -p "$dir"
  Rscript "$here/export.R" "$dir" "$percent%" | sed "s/^/InstEval, $percent % of the students: /"
  (cd "$dir" && TMP="$dir" "$program" -r insteval.mdmt </dev/null >make.log 2>&1)
  cat >"$dir/insteval.cmd" <<'CMD'
#Students crossed with lecturers, random intercepts
NUMIT:1000,N
LEVEL1:Y=INTRCPT1+RANDOM
ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC
DEFLECTION:INDEPENDENT
HYPOTH:N
RESROW:N
RESCOL:N
TITLE:InstEval
OUTPUT:insteval.out
CMD
  cd "$dir"
  export TMP="$dir"
  read -r wall wall_min wall_max cpu < <("${pin[@]}" python3 "$here/cpu_runs.py" "$runs" "$program" insteval.mdm insteval.cmd)
  "${pin[@]}" Rscript "$here/lmer.R" "$dir" "$runs" >lmer.txt
  read -r peer peer_min peer_max <lmer.txt
  grep -E "Iterations stopped|WARNING: the iterations" insteval.out || true
  awk '
    / Sigma_squared =/ { print "sigma2", $3, 5 }
    /^Tau\(rows\)$/ { want = "tau_rows"; skip = 3; next }
    /^Tau\(columns\)$/ { want = "tau_columns"; skip = 3; next }
    want != "" && --skip == 0 { print want, $1, 5; want = "" }
    /INTERCEPT,theta0/ { print "g00", $2, 6 }
    /^ Deviance / { print "deviance", $NF, 6 }
  ' insteval.out >ours.txt
  tail -n +2 lmer.txt | awk '
    NR == FNR { ours[$1] = $2; places[$1] = $3; next }
    {
      peer = sprintf("%." places[$1] "f", $2); best = sprintf("%." places[$1] "f", $3)
      printf "  %-12s TXK2S %14s  maximum %14s  lmer %14s  %s\n", $1, ours[$1], best, peer,
             ours[$1] == best ? "(TXK2S equal to the printed digits)" : "(TXK2S DIFFERS)"
    }
  ' ours.txt -
  records=$(wc -l <cells.dat)
  awk -v w="$wall" -v wmin="$wall_min" -v wmax="$wall_max" -v c="$cpu" -v p="$peer" -v pmin="$peer_min" \
    -v pmax="$peer_max" -v n="$runs" 'BEGIN {
    printf "  TXK2S %.3f s whole process (%.3f-%.3f), %.3f s processor; lmer %.3f s processor a fit (%.3f-%.3f); medians of %d; lmer/TXK2S %.1f\n",
      w, wmin, wmax, c, p, pmin, pmax, n, p / c }'
  awk -v r="$records" -v w="$wall" -v c="$cpu" -v p="$peer" 'BEGIN { print r, c, p }' >>"$growth"
  cd "$work"
done
if [[ $(wc -l <"$growth") -ge 2 ]]; then
  awk '
    { x = log($1); n++; sx += x; sxx += x * x; for (k = 2; k <= 3; k++) { y = log($k); sy[k] += y; sxy[k] += x * y } }
    END {
      for (k = 2; k <= 3; k++) b[k] = (n * sxy[k] - sx * sy[k]) / (n * sxx - sx * sx)
      printf "growth in ratings over %d sizes: TXK2S time ~ N^%.2f, lmer ~ N^%.2f\n", n, b[2], b[3]
    }' "$growth"
fi
