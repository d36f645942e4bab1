#!/usr/bin/env bash
# Times DesignFit on 100,000 simulated cases in 20 strata of 50 PSUs (BER/LOGIT, three
# covariates, weights) against survey::svyglm on the same data. Not a test.
# Usage: bench/designfit_glm/run.sh [path/to/DesignFit]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program DesignFit engines/designfit/DesignFit "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
Rscript "$here/make_data.R" "$work"
cd "$work"
"$program" glm.syn </dev/null >/dev/null  # warm-up
times=()
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$program" glm.syn </dev/null >/dev/null
  end=$(date +%s%N)
  times+=($((end - start)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
awk -v ns="$median" 'BEGIN { printf "DesignFit: %.3f s elapsed (whole process, median of 5 runs)\n", ns / 1e9 }'
grep -E '^    (intcept|x[123]) ' glm.OUT
