#!/usr/bin/env bash
# Builds the fuzzing targets where the build has not (the test build makes them) and runs each on
# its seed corpus (tests/fuzz_corpus/<target>), two at a time, all within SECONDS: the time the
# build leaves is shared among the targets by their
# weight (a target that runs few inputs a second gets more), each at least 5 seconds. Inputs
# that crash, hang (10 s) or exhaust memory are kept in OUT_DIR/findings; the exit status is 1
# when there is any.
# usage: tools/fuzz/run.sh SECONDS [OUT_DIR]   (default: build-fuzz)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/fuzz/common.sh"
budget=${1:?usage: tools/fuzz/run.sh SECONDS [OUT_DIR]}
out=${2:-$root/build-fuzz}
min_seconds=5
declare -A weight=([korcmd]=3 [korraw]=2 [galcmd]=2)  # others 1

started=$SECONDS
bash "$root/tools/fuzz/build.sh" "$out" || { echo "fuzz: the targets did not build"; exit 1; }
built=$((SECONDS - started))
echo "fuzz: the targets built in $built s"
mkdir -p "$out/findings"

declare -A share=()
# share_time TARGET...: each target's seconds of the time left, two targets running at a time
share_time() {
  # each run's start and end (loading the seeds, the final leak check) take up to about four
  # seconds on a busy machine, and each lane runs half of the targets
  local left=$((budget - built - 5 - 2 * $#)) total=0 t s
  for t in "$@"; do total=$((total + ${weight[$t]:-1})); done
  for t in "$@"; do
    s=$((2 * left * ${weight[$t]:-1} / total))
    if [ $s -gt "$left" ]; then s=$left; fi
    if [ $s -lt $min_seconds ]; then s=$min_seconds; fi
    share[$t]=$s
  done
}

run_one() {
  local t=$1 seconds=${share[$1]}
  local work
  work=$(mktemp -d "$out/corpus_$t.XXXXXX")  # new inputs stay out of the repository
  "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "$work" "$root/tests/fuzz_corpus/$t" > "$out/fuzz_$t.log" 2>&1
  local status=$?
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    echo "fuzz: $t found a problem (log: $out/fuzz_$t.log)"
    tail -n 30 "$out/fuzz_$t.log"
    return 1
  fi
  echo "fuzz: $t ran $seconds s: $(grep -a -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$') inputs, nothing found"
}

# run_targets TARGET...: the longest runs first, so that the two lanes end together
run_targets() {
  share_time "$@"
  local order
  order=$(for t in "$@"; do echo "${share[$t]} $t"; done | sort -k1,1nr -k2 | cut -d' ' -f2)
  # shellcheck disable=SC2086  # a list of names
  run_two_at_a_time run_one $order
  local status=$?
  echo "fuzz: build and runs took $((SECONDS - started)) s of $budget s"
  return $status
}

run_targets msf dsf gvd acfile sav mdm trvcmd korcmd korraw galcmd galraw nivostat designfit korout korwinini \
  wtrv trvrun txk2run korpath kordump
