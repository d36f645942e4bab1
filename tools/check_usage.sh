#!/usr/bin/env bash
# Every program: -h and --help print the usage line on standard error and end with status 1;
# an unknown switch is refused the same way; nothing is written in either case.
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

for p in engines/korvel/korvel87 engines/galvir/galvir27 engines/nivostat/nivostat7 \
         engines/korvel/kordump gui/korout/outconv \
         trv/trv2s/TRV2S trv/trv3/TRV3S trv/txk2/TXK2S trv/trvn/TRVN trv/trvn/TRVN2 \
         gui/korwin32/korwin32-script trv/wtrv/wtrv-script; do
  expect 1 '^usage: ' "$B/$p" -h
  expect 1 '^usage: ' "$B/$p" --help
done
# DesignFit: help is a request (status 0)
expect 0 '^usage: ' "$B/engines/designfit/DesignFit" -h
expect 0 '^usage: ' "$B/engines/designfit/DesignFit" --help
expect 1 '^usage: ' "$B/gui/korwin32/korwin32-script"
expect 1 'usage: wtrv-script' "$B/trv/wtrv/wtrv-script" -bogus
expect 1 'unknown switch -NWN' "$B/engines/korvel/korvel87" hs1939.ks8 x.out -NWN
expect 1 'unknown switch -BOGUS' "$B/engines/galvir/galvir27" hs1939.gv2 x.out -NWIN -BOGUS
expect 1 'unknown switch -BOGUS' "$B/engines/nivostat/nivostat7" sleepstudy.inp x.out -BOGUS
expect 1 'unknown switch -NWN' "$B/engines/designfit/DesignFit" ships.syn -NWN
expect 1 'unknown switch -x' "$B/engines/korvel/kordump" -x y

if [ "$failures" -gt 0 ]; then
  echo "$failures usage checks failed" >&2
  exit 1
fi
