#!/usr/bin/env bash
# The growth table: each route a user takes on large data, timed as a whole process (processor
# time, user and system) at 1e3, 1e4, 1e5 and 1e6 cases, with the slope of log time against log
# size over each decade. A slope above 1.15 over the last decade is a route that grows faster than
# the cases; a time marked * is of a run that ended with a status other than 0. Not a test. The data are made once per size in the work folder (not timed).
# Usage: bench/growth/run.sh [BUILD] [ROUTE-PATTERN] [SIZES]
#   BUILD: an optimised build folder (without it, build-bench/ is built first)
#   ROUTE-PATTERN: a grep pattern over the route names (default: all)
#   SIZES: the case counts (default "1000 10000 100000 1000000")
# GROWTH_WORK=folder keeps the data between runs; GROWTH_LIMIT=seconds ends a run (default 600).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
build=$(bench_build galvir27 "${1:-}")
[[ -n "${1:-}" ]] || bench_build korvel87 >/dev/null
pattern="${2:-.}"
sizes=(${3:-1000 10000 100000 1000000})
limit="${GROWTH_LIMIT:-600}"
work="${GROWTH_WORK:-$(mktemp -d)}"
[[ -n "${GROWTH_WORK:-}" ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
galvir="$build/engines/galvir/galvir27"
galvir_words=(-SIZE=20000)  # a workspace that holds 1e6 cases of 9 variables
korvel_words=()
korvel="$build/engines/korvel/korvel87"

# data FILE CASES RATE: the raw data, made once
data() {
  [[ -s "$work/$1" ]] || python3 "$here/make_data.py" "$work/$1" "$2" "$3"
}

# route NAME PROGRAM EXTENSION MISSING-RATE JOB: the job's lines (DATA stands for the data file,
# CASES for the number of cases)
routes=()
route() { routes+=("$1|$2|$3|$4|$5"); }
route "galvir27 moments of continuous data" galvir gv2 0 \
  'Moments\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOU MA=CM'
route "galvir27 normal scores" galvir gv2 0 \
  'Normal scores\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOR V7-V9\nNS V7-V9\nOU MA=KM'
route "galvir27 polychorics" galvir gv2 0 \
  'Polychorics\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nSE V7 V8 V9 /\nOR ALL\nOU MA=PM'
route "galvir27 polychorics and polyserials" galvir gv2 0 \
  'Polyserials\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOR V7-V9\nOU MA=PM'
route "galvir27 asymptotic matrix, continuous" galvir gv2 0 \
  'Asymptotic covariances\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOU MA=CM AC=job.acm'
route "galvir27 asymptotic matrix, ordinal" galvir gv2 0 \
  'Asymptotic covariances\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOR V7-V9\nOU MA=PM AC=job.acm'
route "galvir27 imputation from similar cases" galvir gv2 0.05 \
  'Imputation\nDA NI=9 MI=-9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nIM (V1 V2) (V3 V4 V5 V6)\nOU MA=CM XN XL'
route "galvir27 bootstrap" galvir gv2 0 \
  'Bootstrap\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nOU MA=CM BS=10 IX=123 BM=job.bm'
route "galvir27 regression" galvir gv2 0 \
  'Regression\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nRG V1 ON V2 V3 V4 V5 V6\nOU MA=CM'
route "galvir27 factor analysis" galvir gv2 0 \
  'Factor analysis\nDA NI=9\nLA\nV1 V2 V3 V4 V5 V6 V7 V8 V9\nRA FI=DATA\nSE V1 V2 V3 V4 V5 V6 /\nFA NF=1\nOU MA=KM'
route "korvel87 ML from raw data" korvel ks8 0 \
  'One factor, ML\nDA NI=9 NO=CASES MA=CM\nRA FI=DATA\nSE\n1 2 3 4 5 6 /\nMO NX=6 NK=1 LX=FR PH=ST TD=DI,FR\nOU'
route "korvel87 FIML" korvel ks8 0.05 \
  'One factor, FIML\nDA NI=9 NO=CASES MI=-9\nRA FI=DATA\nSE\n1 2 3 4 5 6 /\nMO NX=6 NK=1 LX=FR PH=ST TD=DI,FR\nOU'

printf '%-42s' "route"
for n in "${sizes[@]}"; do printf '%11s' "$n"; done
for ((k = 1; k < ${#sizes[@]}; ++k)); do printf '%8s' "slope$k"; done
echo
for r in "${routes[@]}"; do
  IFS='|' read -r name prog ext rate job <<<"$r"
  grep -q -- "$pattern" <<<"$name" || continue
  program=${!prog}
  words_name="${prog}_words[@]"
  words=("${!words_name}")
  times=()
  for n in "${sizes[@]}"; do
    file="data_${n}_${rate}.txt"
    data "$file" "$n" "$rate"
    dir="$work/run"
    rm -rf "$dir" && mkdir -p "$dir" && ln -s "$work/$file" "$dir/$file"
    printf "$job\n" | sed "s/DATA/$file/; s/CASES/$n/" >"$dir/job.$ext"
    status=0
    (cd "$dir" && /usr/bin/time -f '%U %S' -o time.txt timeout "$limit" "$program" "job.$ext" job.out -NWIN "${words[@]}" \
       </dev/null >/dev/null 2>&1) || status=$?
    t=$(awk 'END { printf "%.3f", $1 + $2 }' "$dir/time.txt")
    # a run that ended with a status other than 0 is marked (its time still counts)
    [[ $status == 0 ]] || t="$t*"
    [[ $status != 124 ]] || { times+=("limit"); break; }
    times+=("$t")
  done
  printf '%-42s' "$name"
  for t in "${times[@]}"; do printf '%11s' "$t"; done
  for ((k = ${#times[@]}; k < ${#sizes[@]}; ++k)); do printf '%11s' ""; done
  for ((k = 1; k < ${#times[@]}; ++k)); do
    awk -v a="${times[k-1]}" -v b="${times[k]}" -v m="${sizes[k-1]}" -v n="${sizes[k]}" \
      'BEGIN { a += 0; b += 0; if (a <= 0 || b <= 0) printf "%8s", "-"; else printf "%8.2f", log(b / a) / log(n / m) }'
  done
  echo
done
