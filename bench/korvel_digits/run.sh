#!/usr/bin/env bash
# Times korvel87 at ND=3, 5 and 9 on three mid-size CFAs of raw data (ML): 24 indicators on 4
# factors (54 free parameters) at 50,000 cases, 30 on 6 (75) at 100,000 and 36 on 6 (87) at
# 10,000, drawn by bench/korvel_large/make_data.R, against lavaan's cfa(likelihood = "wishart") of
# the same model on the same data frame (one untimed warm-up fit, then the median of three).
# The digits asked for must not multiply the cost of the finish: per model it prints the median
# processor time of each ND, the slowest over the fastest (goal: at most 1.3) and lavaan's time
# over our slowest. It checks that every free estimate of the ND=5 report agrees with lavaan's to
# 4 significant digits. The data (up to 22 MB a model) are made in a scratch folder. Not a test.
# Usage: bench/korvel_digits/run.sh [path/to/korvel87] [runs]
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
status=0
printf '%-34s %9s %9s %9s %8s %11s %7s\n' model "ND=3 ms" "ND=5 ms" "ND=9 ms" worst/best "lavaan ms" ratio
# cases factors indicators-per-factor
for model in "50000 4 6" "100000 6 5" "10000 6 6"; do
  read -r cases factors per <<<"$model"
  dir="$work/$cases-$factors-$per"
  mkdir -p "$dir"
  "${pin[@]}" Rscript "$root/bench/korvel_large/make_data.R" "$dir" 3 "$cases" "$factors" "$per" >"$dir/lavaan.txt"
  theirs=$(awk '/^lavaan:/ { print $2 }' "$dir/lavaan.txt")
  times=()
  for nd in 3 5 9; do
    sed "s/^OU$/OU ND=$nd/" "$dir/large.ks8" >"$dir/nd$nd.ks8"
    (cd "$dir" && "$program" "nd$nd.ks8" "nd$nd.out" -NWIN </dev/null >/dev/null) || {
      echo "korvel87 failed at ND=$nd on $model"
      status=1
    }
    times+=("$(cd "$dir" && "${pin[@]}" /usr/bin/python3 "$root/bench/time_runs.py" --cpu "$runs" 1 \
      "$program" "nd$nd.ks8" "nd$nd.out" -NWIN | awk '{ print $1 }')")
  done
  read -r worst count < <(/usr/bin/python3 "$root/bench/korvel_large/compare.py" "$dir/lavaan.txt" "$dir/nd5.out")
  if awk -v w="$worst" 'BEGIN { exit !(w >= 5e-4) }'; then
    echo "the estimates of $model differ from lavaan's beyond 4 significant digits ($worst)"
    status=1
  fi
  p=$((factors * per))
  label="$p indicators, $factors factors, $cases cases"
  printf '%s %s %s %s %s\n' "$label" "${times[@]}" "$theirs" | awk '{
    n = split($0, w, " "); a = w[n - 3]; b = w[n - 2]; c = w[n - 1]; peer = w[n]
    lo = a; hi = a
    if (b < lo) lo = b; if (c < lo) lo = c; if (b > hi) hi = b; if (c > hi) hi = c
    label = $0; sub(/ [^ ]+ [^ ]+ [^ ]+ [^ ]+$/, "", label)
    printf "%-34s %9.1f %9.1f %9.1f %8.2f %11.1f %7.1f\n", label, a * 1000, b * 1000, c * 1000, hi / lo, peer * 1000, peer / hi
  }'
done
exit $status
