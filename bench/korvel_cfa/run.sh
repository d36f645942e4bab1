#!/usr/bin/env bash
# Times korvel87 on the three-factor example (9 variables, N = 301, ML) as a whole process, and
# lavaan's cfa(likelihood = "wishart") of the same model in its own process (package loading
# excluded); checks that the estimates agree to 4 significant digits and prints one line: the
# two median times and their ratio. Not a test.
# Usage: bench/korvel_cfa/run.sh [path/to/korvel87] [runs]
# Without a program it builds the optimised one in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${2:-200}"
source "$here/../program.sh"
program=$(bench_program korvel87 engines/korvel/korvel87 "${1:-}")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/engines/korvel/tests/testdata/estimation/hs1939.ks8" "$work/cfa.ks8"
sed 's/^OU PT$/OU PT ND=5/' "$work/cfa.ks8" >"$work/digits.ks8"
cd "$work"
"$program" digits.ks8 digits.out -NWIN </dev/null >/dev/null
# half of our runs before the peer's and half after, against drift of the machine's speed
bench_times=()
bench_time $((runs / 2)) "$program" cfa.ks8 cfa.out -NWIN
peer=""
if command -v Rscript >/dev/null && Rscript -e 'library(lavaan)' >/dev/null 2>&1; then
  peer=$(Rscript "$here/lavaan.R" cfa.ks8 digits.out)
fi
bench_time $((runs / 2)) "$program" cfa.ks8 cfa.out -NWIN
mine=$(bench_median)
if [[ -z "$peer" ]]; then
  awk -v a="$mine" 'BEGIN { printf "korvel87 %.2f ms; lavaan not installed (Debian: apt-get install r-cran-lavaan)\n", a * 1000 }'
  exit 0
fi
read -r theirs worst count <<<"$peer"
bench_ratio korvel87 "$mine" lavaan::cfa "$theirs" "$worst" "$count" estimates
