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
cp -r "$root/examples/." "$work/"
cd "$work"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/.config"
failures=0

# expect STATUS PATTERN COMMAND...: the exit status, a text the program's output must hold
# (standard output for status 0, else standard error or the console), and that the folder holds
# the same files afterwards
expect() {
  local want=$1 pattern=$2
  shift 2
  local stream=$work/.stderr
  [ "$want" = 0 ] && stream=$work/.stdout
  local before after status
  before=$(ls -A | sort)
  "$@" </dev/null >"$work/.stdout" 2>"$work/.stderr"
  status=$?
  after=$(ls -A | grep -v '^\.std' | sort)
  before=$(printf '%s\n' "$before" | grep -v '^\.std')
  # a refusal may be said on the console (standard output, -NWIN) as well as on standard error
  [ "$want" != 0 ] && cat "$work/.stdout" >>"$work/.stderr"
  if [ "$status" != "$want" ] || ! grep -q -- "$pattern" "$stream" || [ "$before" != "$after" ]; then
    echo "FAILED: $* (status $status, wanted $want)" >&2
    sed 's/^/  stdout: /' "$work/.stdout" >&2
    sed 's/^/  stderr: /' "$work/.stderr" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
    failures=$((failures + 1))
  else
    echo "ok: $*"
  fi
}

for p in engines/korvel/korvel87 engines/galvir/galvir27 engines/nivostat/nivostat7 \
         engines/designfit/DesignFit engines/korvel/kordump gui/korout/outconv \
         trv/trv2s/TRV2S trv/trv3/TRV3S trv/txk2/TXK2S trv/trvn/TRVN trv/trvn/TRVN2 \
         gui/korwin32/korwin32-script trv/wtrv/wtrv-script; do
  expect 0 '^usage: ' "$B/$p" -h
  expect 0 '^usage: ' "$B/$p" --help
done
expect 1 '^usage: ' "$B/gui/korwin32/korwin32-script"
expect 1 'usage: wtrv-script' "$B/trv/wtrv/wtrv-script" -bogus
expect 1 'unknown switch -NWN' "$B/engines/korvel/korvel87" hs1939.ks8 x.out -NWN
expect 1 'unknown switch -BOGUS' "$B/engines/galvir/galvir27" prep.gv2 x.out -NWIN -BOGUS
expect 1 'unknown switch -BOGUS' "$B/engines/nivostat/nivostat7" sleepstudy.inp x.out -BOGUS
expect 1 'unknown switch -NWN' "$B/engines/designfit/DesignFit" ships.syn -NWN
expect 1 'unknown switch -x' "$B/engines/korvel/kordump" -x y
# a folder where an input file is meant
mkdir adir.in
expect 1 'adir.in.*folder' "$B/engines/korvel/korvel87" adir.in x.out -NWIN
expect 1 'adir.in.*folder' "$B/engines/galvir/galvir27" adir.in x.out -NWIN
expect 1 'adir.in.*folder' "$B/engines/nivostat/nivostat7" adir.in x.out -NWIN
expect 1 'adir.in.*folder' "$B/engines/designfit/DesignFit" adir.in x.out
expect 1 'adir.in.*folder' "$B/engines/korvel/kordump" adir.in x.dmp
expect 1 'adir.in.*folder' "$B/gui/korout/outconv" adir.in rtf
expect 1 'adir.in.*folder' "$B/trv/trv2s/TRV2S" adir.in sleep.trv
expect 1 'adir.in.*folder' "$B/trv/trv3/TRV3S" adir.in pastes.trv
expect 1 'adir.in.*folder' "$B/trv/txk2/TXK2S" adir.in penicillin.trv
expect 1 'adir.in.*folder' "$B/trv/trvn/TRVN" adir.in ortho.nvq
expect 1 'adir.in.*folder' "$B/trv/trvn/TRVN2" adir.in oats.nvq
expect 1 'adir.in.*folder' "$B/trv/wtrv/wtrv-script" -script adir.in
expect 1 'adir.in.*folder' "$B/gui/korwin32/korwin32-script" -script adir.in

if [ "$failures" -gt 0 ]; then
  echo "$failures usage checks failed" >&2
  exit 1
fi
