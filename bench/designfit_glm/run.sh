#!/usr/bin/env bash
# Times DesignFit on 100,000 simulated cases in 20 strata of 50 PSUs (BER/LOGIT, three
# covariates, weights) against survey::svyglm on the same data, and prints the ratio. Not a test.
# Usage: bench/designfit_glm/run.sh [path/to/DesignFit]
# Without a program it builds the optimised one in build-bench/ first. With BENCH_CPU set (a
# processor list such as 2) both programs run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
program=$(bench_program DesignFit engines/designfit/DesignFit "${1:-}")
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${pin[@]}" Rscript "$here/make_data.R" "$work" | tee "$work/svyglm.txt"
svyglm=$(awk '/^svyglm:/ { print $2 }' "$work/svyglm.txt")
cd "$work"
"${pin[@]}" "$program" glm.syn </dev/null >/dev/null  # warm-up
times=()
for run in $(seq 11); do
  start=$(date +%s%N)
  "${pin[@]}" "$program" glm.syn </dev/null >/dev/null
  end=$(date +%s%N)
  times+=($((end - start)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 6p)
awk -v ns="$median" -v s="$svyglm" 'BEGIN {
  printf "DesignFit: %.3f s elapsed (whole process, median of 11 runs)\n", ns / 1e9
  printf "svyglm / DesignFit: %.1f\n", s / (ns / 1e9) }'
grep -E '^    (intcept|x[123]) ' glm.OUT
