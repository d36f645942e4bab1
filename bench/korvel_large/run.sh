#!/usr/bin/env bash
# Times korvel87 on a CFA of 30 indicators on 6 factors from 100,000 complete cases of raw data
# (ML) as a whole process, against lavaan's cfa(likelihood = "wishart") of the same model on the
# same data frame in one R process (data generated and loaded first, one untimed warm-up fit);
# checks that every free estimate agrees to 4 significant digits and prints one line: our median
# time, lavaan's and the ratio. The data (about 22 MB) are made at run time in a scratch folder.
# Not a test.
# Usage: bench/korvel_large/run.sh [path/to/korvel87] [runs]
# Without a program it builds the optimised one in build-bench/ first. With BENCH_CPU set (a
# processor list such as 2) both programs run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-11}"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=("$(command -v taskset)" -c "$BENCH_CPU"); fi
if ! Rscript -e 'library(lavaan)' >/dev/null 2>&1; then
  echo "lavaan is needed to make the data and to compare (Debian: apt-get install r-cran-lavaan)"
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${pin[@]}" Rscript "$here/make_data.R" "$work" 5 >"$work/lavaan.txt"
theirs=$(awk '/^lavaan:/ { print $2 }' "$work/lavaan.txt")
cd "$work"
sed 's/^OU$/OU ND=5/' large.ks8 >digits.ks8
"$program" digits.ks8 digits.out -NWIN </dev/null >/dev/null
read -r worst count < <(/usr/bin/python3 "$here/compare.py" lavaan.txt digits.out)
bench_times=()
bench_time "$runs" "${pin[@]}" "$program" large.ks8 large.out -NWIN
mine=$(bench_median)
bench_ratio korvel87 "$mine" lavaan::cfa "$theirs" "$worst" "$count" estimates
