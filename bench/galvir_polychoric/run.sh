#!/usr/bin/env bash
# Times galvir27 on a polychoric correlation matrix of 40 ordinal variables (6 categories) over
# 2800 cases as a whole process (processor time, user and system, of the process and its threads),
# and lavaan's lavCor() of the same items in its own process (package loading excluded, processor
# time); checks that the correlations agree to 4 significant digits and prints one line: the two
# median times and their ratio. Not a test.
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
python3 "$here/make_data.py" "$work/data.txt" 2800 40
job() {
  echo "Polychoric correlations of 40 ordinal variables, 2800 cases"
  echo "DA NI=40 NO=2800 MA=PM"
  echo "RA FI=data.txt"
  echo "OR ALL"
  echo "OU MA=PM$1"
}
job "" >"$work/job.gv2"
job " PM=job.pm" >"$work/matrix.gv2"
cd "$work"
"$program" matrix.gv2 matrix.out </dev/null >/dev/null
# processor time (user and system, its threads included) of whole runs of galvir27, one a line
cpu_runs() {
  python3 -c '
import os, sys
for _ in range(int(sys.argv[1])):
    pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, use = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % sys.argv[2])
    print("%.6f" % (use.ru_utime + use.ru_stime))
' "$@"
}
# half of our runs before the peer's and half after, against drift of the machine's speed
bench_times=()
mapfile -t -O 0 bench_times < <(cpu_runs $((runs / 2)) "$program" job.gv2 job.out)
peer=""
if command -v Rscript >/dev/null && Rscript -e 'library(lavaan)' >/dev/null 2>&1; then
  peer=$(Rscript "$here/lavcor.R" data.txt job.pm)
fi
mapfile -t -O "${#bench_times[@]}" bench_times < <(cpu_runs $((runs / 2)) "$program" job.gv2 job.out)
mine=$(bench_median)
if [[ -z "$peer" ]]; then
  awk -v a="$mine" 'BEGIN { printf "galvir27 %.2f ms; lavaan not installed (Debian: apt-get install r-cran-lavaan)\n", a * 1000 }'
  exit 0
fi
read -r theirs worst count <<<"$peer"
bench_ratio galvir27 "$mine" lavaan::lavCor "$theirs" "$worst" "$count" correlations
