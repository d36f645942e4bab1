#!/usr/bin/env bash
# Times galvir27 on a polychoric correlation matrix of 25 ordinal variables (6 categories) over
# 2800 cases as a whole process, and psych's polychoric() of the same items in its own process
# (package loading excluded); checks that the correlations agree to 4 significant digits and
# prints one line: the two median times and their ratio. Not a test.
# Usage: bench/galvir_polychoric/run.sh [path/to/galvir27] [runs]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-40}"
source "$here/../program.sh"
program=$(bench_program galvir27 engines/galvir/galvir27 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_data.py" "$work/data.txt"
job() {
  echo "Polychoric correlations of 25 ordinal variables, 2800 cases"
  echo "DA NI=25 NO=2800 MA=PM"
  echo "RA FI=data.txt"
  echo "OR ALL"
  echo "OU MA=PM$1"
}
job "" >"$work/job.gv2"
job " PM=job.pm" >"$work/matrix.gv2"
cd "$work"
"$program" matrix.gv2 matrix.out </dev/null >/dev/null
# half of our runs before the peer's and half after, against drift of the machine's speed
bench_times=()
bench_time $((runs / 2)) "$program" job.gv2 job.out
peer=""
if command -v Rscript >/dev/null && Rscript -e 'library(psych)' >/dev/null 2>&1; then
  peer=$(Rscript "$here/psych.R" data.txt job.pm)
fi
bench_time $((runs / 2)) "$program" job.gv2 job.out
mine=$(bench_median)
if [[ -z "$peer" ]]; then
  awk -v a="$mine" 'BEGIN { printf "galvir27 %.2f ms; psych not installed (Debian: apt-get install r-cran-psych)\n", a * 1000 }'
  exit 0
fi
read -r theirs worst count <<<"$peer"
bench_ratio galvir27 "$mine" psych::polychoric "$theirs" "$worst" "$count" correlations
