# Sourced by the bench scripts.
# bench_program TARGET PATH [GIVEN]: the absolute path of the program to time: GIVEN (a path
# relative to the folder the script was started in) or, without it, the optimised program PATH
# of build-bench/, built first.
bench_program() {
  local target=$1 path=$2 given=${3:-}
  if [[ -z "$given" ]]; then
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" --target "$target" >/dev/null
    given="$root/build-bench/$path"
  fi
  echo "$(cd "$(dirname "$given")" && pwd)/$(basename "$given")"
}

# bench_build TARGET [GIVEN]: the absolute path of an optimised build folder: GIVEN or, without
# it, build-bench/ with TARGET built first.
bench_build() {
  local target=$1 given=${2:-}
  if [[ -z "$given" ]]; then
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" --target "$target" >/dev/null
    given="$root/build-bench"
  fi
  (cd "$given" && pwd)
}

# bench_time RUNS COMMAND [ARG ...]: runs the command RUNS times as a whole process (no input,
# output thrown away; started by time_runs.py, not by a forked shell) and adds each run's wall time
# to the array bench_times.
bench_time() {
  local runs=$1
  shift
  mapfile -t -O "${#bench_times[@]}" bench_times < <(python3 "$root/bench/time_runs.py" --each "$runs" 0 "$@")
}

# bench_median: the median of the runs in bench_times, in seconds.
bench_median() {
  printf '%s\n' "${bench_times[@]}" | sort -g | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'
}

# bench_ratio OURS SECONDS PEER SECONDS WORST COUNT WHAT: the one line of a comparison; fails when
# the largest relative difference WORST of the COUNT estimates (WHAT) reaches 5e-4 (4 digits).
bench_ratio() {
  awk -v ours="$1" -v a="$2" -v peer="$3" -v b="$4" -v w="$5" -v n="$6" -v what="$7" 'BEGIN {
    printf "%s %.2f ms, %s %.2f ms, ratio %.1f (%d %s, largest relative difference %.1e)\n",
           ours, a * 1000, peer, b * 1000, b / a, n, what, w
    if (w >= 5e-4) { printf "the %s differ beyond 4 significant digits\n", what; exit 1 }
  }'
}
