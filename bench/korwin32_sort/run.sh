#!/usr/bin/env bash
# Times Sort Case of the KorWin32 data sheet on sheets of 60 000 and 200 000 cases of three
# variables (by a variable of random normal values, descending): the wall time of a script that
# opens the sheet and sorts it, less that of one that only opens it, median of three runs each.
# Not a test. Usage: bench/korwin32_sort/run.sh [path/to/build]
# Without an argument it builds the optimised program in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/../program.sh"
build=$(bench_build korwin32-script "${1:-}")
exe="$build/gui/korwin32/korwin32-script"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config"
cd "$work"
for n in 60000 200000; do
  python3 - "$n" <<'PY'
import random, sys
n = int(sys.argv[1])
rng = random.Random(5)
with open("sheet.csv", "w") as f:
    f.write("x,y,z\n")
    for i in range(n):
        f.write("%d,%.6f,%d\n" % (i + 1, rng.gauss(0, 1), rng.randint(0, 9)))
PY
  rm -f sheet.gvd
  printf 'file sheet.csv\nfile sheet\ndialog 510\npress 1\ncommand 9045\nquit\n' > import.kws
  "$exe" -nosplash -script import.kws > /dev/null 2>&1
  printf 'open sheet.gvd\nquit\n' > open.kws
  printf 'open sheet.gvd\ndialog 1052\nselect 1295 y\npress 1358\ncheck 1232 1\npress 1\ncommand 34064\nmessage no\nquit\n' > sort.kws
  bench_times=()
  bench_time 3 "$exe" -nosplash -script open.kws
  open=$(bench_median)
  bench_times=()
  bench_time 3 "$exe" -nosplash -script sort.kws
  sorted=$(bench_median)
  awk -v n="$n" -v a="$open" -v b="$sorted" \
    'BEGIN { printf "Sort Case, %6d cases: %.3f s (open and sort %.3f s, open alone %.3f s)\n", n, b - a, b, a }'
done
