#!/usr/bin/env bash
# Every program: -h and --help print the usage line on standard output and end with status 0;
# an unknown switch is refused with the usage line on standard error and status 1; a folder
# given as an input is named as a folder, status 1; nothing is written in any case.
# usage: tools/check_usage.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
B=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/.config"
# Each program's checks run in a folder of their own, the programs side by side (most of the
# time goes to starting instrumented programs and to the engines' pause before an error ends).

# expect STATUS PATTERN COMMAND...: the exit status, a text the program's output must hold
# (standard output for status 0, else standard error or the console), and that the folder holds
# the same files afterwards
expect() {
  local want=$1 pattern=$2
  shift 2
  local dir=$PWD
  local stream=$dir/.stderr
  [ "$want" = 0 ] && stream=$dir/.stdout
  local before after status
  before=$(ls -A | sort)
  "$@" </dev/null >"$dir/.stdout" 2>"$dir/.stderr"
  status=$?
  after=$(ls -A | grep -v '^\.std' | sort)
  before=$(printf '%s\n' "$before" | grep -v '^\.std')
  # a refusal may be said on the console (standard output, -NWIN) as well as on standard error
  [ "$want" != 0 ] && cat "$dir/.stdout" >>"$dir/.stderr"
  if [ "$status" != "$want" ] || ! grep -q -- "$pattern" "$stream" || [ "$before" != "$after" ]; then
    echo "FAILED: $* (status $status, wanted $want)" >&2
    sed 's/^/  stdout: /' "$dir/.stdout" >&2
    sed 's/^/  stderr: /' "$dir/.stderr" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
    echo x >>"$work/.failures"
  else
    echo "ok: $*"
  fi
}

# checks PROGRAM [ARGUMENTS FOR THE FOLDER CASE...]: -h and --help, then a folder where an input
# file is meant, in the program's own copy of the examples
checks() {
  local p=$1
  shift
  local dir
  dir=$work/$(basename "$p")
  mkdir "$dir" && cp -r "$root/examples/." "$dir/" && cd "$dir" || exit 1
  mkdir adir.in
  expect 0 '^usage: ' "$B/$p" -h
  expect 0 '^usage: ' "$B/$p" --help
  if [ $# -gt 0 ]; then
    expect 1 'adir.in.*folder' "$B/$p" "$@"
  fi
}

# misuses PROGRAM STATUS PATTERN ARGUMENTS...: more refusals of one program, in the same folder
more() {
  local p=$1
  shift
  cd "$work/$(basename "$p")" || exit 1
  local want=$1 pattern=$2
  shift 2
  expect "$want" "$pattern" "$B/$p" "$@"
}

# with no arguments and nothing on standard input to answer the questions: the usage line
{ checks engines/korvel/korvel87 adir.in x.out -NWIN
  more engines/korvel/korvel87 1 'unknown switch -NWN' hs1939.ks8 x.out -NWN
  more engines/korvel/korvel87 1 '^usage: korvel87'; } &
{ checks engines/galvir/galvir27 adir.in x.out -NWIN
  more engines/galvir/galvir27 1 'unknown switch -BOGUS' prep.gv2 x.out -NWIN -BOGUS
  more engines/galvir/galvir27 1 '^usage: galvir27'; } &
{ checks engines/nivostat/nivostat7 adir.in x.out -NWIN
  more engines/nivostat/nivostat7 1 'unknown switch -BOGUS' sleepstudy.inp x.out -BOGUS
  more engines/nivostat/nivostat7 1 '^usage: nivostat7'; } &
{ checks engines/designfit/DesignFit adir.in x.out
  more engines/designfit/DesignFit 1 'unknown switch -NWN' ships.syn -NWN
  more engines/designfit/DesignFit 1 '^usage: DesignFit'; } &
{ checks engines/korvel/kordump adir.in x.dmp
  more engines/korvel/kordump 1 'unknown switch -x' -x y; } &
checks gui/korout/outconv adir.in rtf &
# the TRV engines: -v prints the version and ends; an unknown switch is named as given
for p in trv/trv2s/TRV2S:sleep.trv:TRV2 trv/trv3/TRV3S:pastes.trv:TRV3 trv/txk2/TXK2S:penicillin.trv:TXK2 \
         trv/trvn/TRVN:ortho.nvq:TRVN trv/trvn/TRVN2:oats.nvq:TRVN2; do
  IFS=: read -r program command name <<<"$p"
  { checks "$program" adir.in "$command"
    more "$program" 0 "^$name version " -v
    more "$program" 0 '^usage: .*\[-v\]' -h
    more "$program" 1 'unknown switch --bogus' --bogus; } &
done
{ checks gui/korwin32/korwin32-script -script adir.in
  more gui/korwin32/korwin32-script 1 '^usage: '; } &
{ checks trv/wtrv/wtrv-script -script adir.in
  more trv/wtrv/wtrv-script 1 'usage: wtrv-script' -bogus; } &
wait

if [ -s "$work/.failures" ]; then
  echo "$(wc -l <"$work/.failures") usage checks failed" >&2
  exit 1
fi
