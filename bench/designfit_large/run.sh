#!/usr/bin/env bash
# Times DesignFit on 100,000 simulated cases in 50 strata of 40 PSUs (2,000 PSUs; BER/LOGIT,
# three covariates, weights) as a whole process, against survey::svyglm on a svydesign of the
# same data frame in one R process (data generated and loaded first, one untimed warm-up fit);
# checks that the estimates and standard errors agree to the digits DesignFit prints and prints
# one line: our median time, svyglm's and the ratio. The data (about 4 MB) are made at run time
# in a scratch folder. Not a test.
# Usage: bench/designfit_large/run.sh [path/to/DesignFit] [runs]
# Without a program it builds the optimised one in build-bench/ first. With BENCH_CPU set (a
# processor list such as 2) both programs run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-11}"
source "$here/../program.sh"
program=$(bench_program DesignFit engines/designfit/DesignFit "${1:-}")
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=("$(command -v taskset)" -c "$BENCH_CPU"); fi
if ! Rscript -e 'library(survey)' >/dev/null 2>&1; then
  echo "survey is needed to make the data and to compare (Debian: apt-get install r-cran-survey)"
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${pin[@]}" Rscript "$here/make_data.R" "$work" 5 >"$work/svyglm.txt"
theirs=$(awk '/^svyglm:/ { print $2 }' "$work/svyglm.txt")
cd "$work"
"$program" large.syn </dev/null >/dev/null
# each coefficient and standard error of svyglm written as DesignFit writes it: four decimals
# from 0.1 up to 10000, else four decimals and an exponent
differ=$(awk 'function shown(x, a) { a = x < 0 ? -x : x; return sprintf(x == 0 || (a >= 0.1 && a < 1e4) ? "%.4f" : "%.4E", x) }
  NR == FNR { if ($1 != "svyglm:") { b[$1] = shown($2); s[$1] = shown($3) } next }
  /^    (intcept|x[123]) / { n++; if ($2 != b[$1] || $3 != s[$1]) { bad++; print $1, $2, $3, "svyglm", b[$1], s[$1] > "/dev/stderr" } }
  END { print n + 0, bad + 0 }' svyglm.txt large.OUT)
read -r count bad <<<"$differ"
bench_times=()
bench_time "$runs" "${pin[@]}" "$program" large.syn
mine=$(bench_median)
awk -v a="$mine" -v b="$theirs" -v n="$count" -v bad="$bad" 'BEGIN {
  printf "DesignFit %.2f ms, svyglm %.2f ms, ratio %.1f (%d coefficients and standard errors, %d differ in the printed digits)\n",
         a * 1000, b * 1000, b / a, n, bad
  if (n != 4 || bad > 0) exit 1
}'
