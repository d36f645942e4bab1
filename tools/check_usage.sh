#!/usr/bin/env bash
# Every program: -h and --help print the usage line on standard error (the engines end with
# status 0, the others with 1); an unknown switch is refused with status 1; nothing is written.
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

# expect STATUS PATTERN COMMAND...: the exit status, a text standard error must hold, and that the
# folder holds the same files afterwards
expect() {
  local want=$1 pattern=$2
  shift 2
  local before after status
  before=$(ls -A | sort)
  "$@" </dev/null >"$work/.stdout" 2>"$work/.stderr"
  status=$?
  after=$(ls -A | grep -v '^\.std' | sort)
  before=$(printf '%s\n' "$before" | grep -v '^\.std')
  if [ "$status" != "$want" ] || ! grep -q -- "$pattern" "$work/.stderr" || [ "$before" != "$after" ]; then
    echo "FAILED: $* (status $status, wanted $want)" >&2
    sed 's/^/  stderr: /' "$work/.stderr" >&2
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
    failures=$((failures + 1))
  else
    echo "ok: $*"
  fi
}

# the engines: help is a request (status 0)
for p in engines/korvel/korvel87 engines/galvir/galvir27 engines/nivostat/nivostat7 \
         engines/designfit/DesignFit engines/korvel/kordump; do
  expect 0 '^usage: ' "$B/$p" -h
  expect 0 '^usage: ' "$B/$p" --help
done
for p in gui/korout/outconv \
         trv/trv2s/TRV2S trv/trv3/TRV3S trv/txk2/TXK2S trv/trvn/TRVN trv/trvn/TRVN2 \
         gui/korwin32/korwin32-script trv/wtrv/wtrv-script; do
  expect 1 '^usage: ' "$B/$p" -h
  expect 1 '^usage: ' "$B/$p" --help
done
expect 1 '^usage: ' "$B/gui/korwin32/korwin32-script"
expect 1 'usage: wtrv-script' "$B/trv/wtrv/wtrv-script" -bogus
expect 1 'unknown switch -NWN' "$B/engines/korvel/korvel87" hs1939.ks8 x.out -NWN
expect 1 'unknown switch -BOGUS' "$B/engines/galvir/galvir27" hs1939.gv2 x.out -NWIN -BOGUS
expect 1 'unknown switch -BOGUS' "$B/engines/nivostat/nivostat7" sleepstudy.inp x.out -BOGUS
# a folder given as an input is named as a folder
mkdir -p adir
expect 1 'adir is a folder, not a file' "$B/engines/nivostat/nivostat7" adir x.out -NWIN
expect 1 'unknown switch -NWN' "$B/engines/designfit/DesignFit" ships.syn -NWN
expect 1 'unknown switch -x' "$B/engines/korvel/kordump" -x y

if [ "$failures" -gt 0 ]; then
  echo "$failures usage checks failed" >&2
  exit 1
fi
