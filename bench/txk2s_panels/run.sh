#!/usr/bin/env bash
# Times TXK2S on panels where few rows (the years) cross hundreds of columns (the units of the
# panel), as a whole process, against lme4::lmer(REML = FALSE) fitting the same model in process
# (the MDM made beforehand, package loading excluded): plm::Males (8 years x 545 men, 4360 cells),
# plm::EmplUK (9 years x 140 firms, 1031 cells, unbalanced) and plm::SumHes (26 years x 125
# countries, 3250 cells) with random intercepts of years and units, and Males and EmplUK with a
# random slope of X over the units besides (export.R). Each design at two sizes: the first half
# of the units and all of them. Per fit: TXK2S's estimates beside the maximum (lme4's profiled
# deviance minimised further from lmer's optimum, lmer.R) and lmer's own at TXK2S's printed
# digits, then one line with the median times and their ratio; per design, the growth of each
# program's time in the number of cells over the two sizes. Not a test.
# Usage: bench/txk2s_panels/run.sh [path/to/TXK2S]
# Without an argument it builds the optimised program in build-bench/ first. RUNS (default 3)
# runs of each; with BENCH_CPU set (a processor list such as 2) both run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../program.sh"
program=$(bench_program TXK2S trv/txk2/TXK2S "${1:-}")
runs=${RUNS:-3}
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
if ! Rscript -e 'library(lme4); library(plm)' >/dev/null 2>&1; then
  echo "R with lme4 and plm is needed for the data and the comparison: apt-get install r-cran-lme4 r-cran-plm" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# design, model, units of the smaller size
fits=("males intercepts 273" "empluk intercepts 70" "sumhes intercepts 63" "males slope 273" "empluk slope 70")
for fit in "${fits[@]}"; do
  read -r design model half <<<"$fit"
  growth="$work/growth-$design-$model.txt"
  for units in "$half" all; do
    dir="$work/$design-$model-$units"
    mkdir -p "$dir"
    if [[ $units == all ]]; then what=$(Rscript "$here/export.R" "$design" "$dir"); else what=$(Rscript "$here/export.R" "$design" "$dir" "$units"); fi
    echo "$what, $model"
    (cd "$dir" && TMP="$dir" "$program" -r panel.mdmt </dev/null >make.log 2>&1)
    {
      echo "#Years crossed with the units of a panel"
      echo "NUMIT:1000,N"
      if [[ $model == slope ]]; then
        echo "LEVEL1:Y=INTRCPT1+X+RANDOM"
        echo "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC"
        echo "ROWCOL:X=theta+RANDOMC"
      else
        echo "LEVEL1:Y=INTRCPT1+RANDOM"
        echo "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC"
      fi
      printf 'DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESROW:N\nRESCOL:N\nTITLE:panel\nOUTPUT:panel.out\n'
    } >"$dir/panel.cmd"
    cd "$dir"
    export TMP="$dir"
    read -r wall wall_min wall_max cpu < <("${pin[@]}" python3 "$here/../txk2s_insteval/cpu_runs.py" "$runs" "$program" panel.mdm panel.cmd)
    "${pin[@]}" Rscript "$here/lmer.R" "$dir" "$runs" "$model" >lmer.txt
    read -r peer peer_min peer_max <lmer.txt
    grep -E "Iterations stopped|WARNING: the iterations" panel.out || true
    awk '
      / Sigma_squared =/ { print "sigma2", $3, 5 }
      /^Tau\(rows\)$/ { want = "rows"; skip = 3; next }
      /^Tau\(columns\)$/ { want = "columns"; skip = 3; next }
      want == "rows" && --skip == 0 { print "tau_rows", $1, 5; want = "" }
      want == "columns" && --skip == 0 { print "tau_columns", $1, 5; if (NF > 1) { print "tau_columns_cov", $2, 5; skip = 1; want = "slope" } else want = "" ; next }
      want == "slope" && --skip == 0 { print "tau_columns_slope", $2, 5; want = "" }
      /INTERCEPT,theta0/ { print "g00", $2, 6 }
      /INTERCEPT,theta1/ { print "g10", $2, 6 }
      /^ Deviance / { print "deviance", $NF, 6 }
    ' panel.out >ours.txt
    tail -n +2 lmer.txt | awk '
      NR == FNR { ours[$1] = $2; places[$1] = $3; next }
      ($1 in ours) {
        peer = sprintf("%." places[$1] "f", $2); best = sprintf("%." places[$1] "f", $3)
        printf "  %-18s TXK2S %14s  maximum %14s  lmer %14s  %s\n", $1, ours[$1], best, peer,
               ours[$1] == best ? "(TXK2S equal to the printed digits)" : "(TXK2S DIFFERS)"
      }
    ' ours.txt -
    cells=$(wc -l <cells.dat)
    awk -v w="$wall" -v wmin="$wall_min" -v wmax="$wall_max" -v c="$cpu" -v p="$peer" -v pmin="$peer_min" \
      -v pmax="$peer_max" -v n="$runs" 'BEGIN {
      printf "  TXK2S %.3f s whole process (%.3f-%.3f), %.3f s processor; lmer %.3f s a fit (%.3f-%.3f); medians of %d; lmer/TXK2S %.1f\n",
        w, wmin, wmax, c, p, pmin, pmax, n, p / w }'
    echo "$cells $wall $cpu $peer" >>"$growth"
    cd "$work"
  done
  awk -v what="$design $model" '
    { n[NR] = $1; w[NR] = $2; c[NR] = $3; p[NR] = $4 }
    END {
      x = log(n[2] / n[1])
      printf "growth in cells, %s: TXK2S time ~ N^%.2f (processor ~ N^%.2f), lmer ~ N^%.2f\n", what,
        log(w[2] / w[1]) / x, log(c[2] / c[1]) / x, log(p[2] / p[1]) / x
    }' "$growth"
done
