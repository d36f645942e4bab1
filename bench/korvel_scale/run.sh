#!/usr/bin/env bash
# korvel87 at scale beside lavaan, processor time against processor time: a CFA of nine
# indicators on three factors from 1,000,000 cases (make_data.R, a fixed seed, about 70 MB a
# file, made at run time in a scratch folder), once complete by ML and once with 20 % of the
# values missing by full-information ML; lavaan fits the same models on the same data frames in
# the R process that made them. Also times the least a reader of the complete file does, its
# numbers read in blocks and converted by from_chars (parse_numbers.cpp), as the yardstick of
# the ML run. Checks that every free estimate of both fits agrees with lavaan's to 4 significant
# digits and prints one line a fit: our median processor time, lavaan's and the ratio. Not a test.
# Usage: bench/korvel_scale/run.sh [path/to/korvel87] [runs] [cases]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-5}"
cases="${3:-1000000}"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
if ! Rscript -e 'library(lavaan)' >/dev/null 2>&1; then
  echo "lavaan is needed to make the data and to compare (Debian: apt-get install r-cran-lavaan)"
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -o "$work/parse_numbers" "$here/parse_numbers.cpp"
Rscript "$here/make_data.R" "$work" "$cases" 3 >"$work/lavaan.txt"
cd "$work"
cpu() {  # the median processor time of runs of a command
  python3 "$root/bench/time_runs.py" --cpu "$runs" 1 "$@" | awk '{ print $1 }'
}
parse=$(cpu "$work/parse_numbers" ml.dat)
for fit in ml fiml; do
  theirs=$(awk -v k="lavaan-$fit:" '$1 == k { print $2 }' lavaan.txt)
  awk -v f="$fit" '$1 == f { print $2, $3 }' lavaan.txt >"$fit.peer"
  "$program" "$fit.ks8" "$fit.out" -NWIN </dev/null >/dev/null
  read -r worst count < <(/usr/bin/python3 "$root/bench/korvel_large/compare.py" "$fit.peer" "$fit.out")
  mine=$(cpu "$program" "$fit.ks8" "$fit.out" -NWIN)
  awk -v fit="$fit" -v n="$cases" -v a="$mine" -v b="$theirs" -v p="$parse" -v w="$worst" -v c="$count" 'BEGIN {
    printf "korvel87 %s, %d cases: %.3f s, lavaan %.3f s, ratio %.1f (%d estimates, largest relative difference %.1e)",
           toupper(fit), n, a, b, b / a, c, w
    if (fit == "ml") printf "; reading and converting the numbers alone %.3f s (%.2f of it)", p, a / p
    printf "\n"
    if (w >= 5e-4) { print "the estimates differ beyond 4 significant digits"; exit 1 }
  }'
done
