#!/usr/bin/env bash
# Builds the fuzzing targets and runs each for SECONDS on its seed corpus (tests/fuzz_corpus/
# <target>), two at a time. Inputs that crash, hang (10 s) or exhaust memory are kept in
# OUT_DIR/findings; the exit status is 1 when there is any.
# usage: tools/fuzz/run.sh SECONDS [OUT_DIR]   (default: build-fuzz)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/fuzz/common.sh"
seconds=${1:?usage: tools/fuzz/run.sh SECONDS [OUT_DIR]}
out=${2:-$root/build-fuzz}
bash "$root/tools/fuzz/build.sh" "$out" || { echo "fuzz: the targets did not build"; exit 1; }
mkdir -p "$out/findings"

run_one() {
  local t=$1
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

run_two_at_a_time run_one msf dsf gvd acfile sav mdm trvcmd korcmd galcmd nivostat designfit korout korwinini wtrv trvrun txk2run
