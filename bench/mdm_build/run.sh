#!/usr/bin/env bash
# Times MDM creation from sorted ASCII files of 1e4, 1e5 and 1e6 level-1 records in groups of 50
# (TRV2S: level-2 groups; TRV3S: the same groups, two to a level-3 unit): the processor time of the
# whole process, median of three runs; then the growth exponent of that time in the number of
# records from 1e5 to 1e6 (1 for linear growth; the start-up cost of the process weighs on 1e4).
# Not a test. Usage: bench/mdm_build/run.sh [path/to/build]
# Without an argument it builds the optimised programs in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
build=$(bench_build TRV2S "${1:-}")
[[ -n "${1:-}" ]] || cmake --build "$build" --target TRV3S >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sizes=(10000 100000 1000000)
for program in TRV2S TRV3S; do
  case $program in
    TRV2S) exe="$build/trv/trv2s/TRV2S" template=two.mdmt mdm=two.mdm ;;
    TRV3S) exe="$build/trv/trv3/TRV3S" template=three.mdmt mdm=three.mdm ;;
  esac
  times=()
  for n in "${sizes[@]}"; do
    dir="$work/$n"
    if [[ ! -d "$dir" ]]; then
      mkdir "$dir"
      python3 "$here/make_data.py" "$dir" "$n"
    fi
    cd "$dir"
    t=$(TMP="$dir" python3 "$here/cpu_time.py" 3 "$exe" -r "$template")
    cd "$work"
    [[ -s "$dir/$mdm" ]] || { echo "$program wrote no MDM file for $n records" >&2; exit 1; }
    times+=("$t")
    printf '%s: %8d records, %5d groups: %.3f s\n' "$program" "$n" $((n / 50)) "$t"
  done
  awk -v p="$program" -v n1="${sizes[1]}" -v n2="${sizes[2]}" -v t1="${times[1]}" -v t2="${times[2]}" \
    'BEGIN { printf "%s: growth exponent %.2f\n", p, log(t2 / t1) / log(n2 / n1) }'
done
