#!/usr/bin/env bash
# Every program reruns an example over its earlier results and is stopped part way: by SIGINT or
# SIGTERM at many moments, and by a full disk (a file-size limit of a few KB). Every file of the
# earlier run must stay byte for byte as it was (or be the new complete file of a run that ended
# with status 0), nothing may be left beside them, and a run that could not write ends with a
# non-zero status and a message naming the file.
# usage: tools/check_kept_outputs.sh BUILD_DIR [PROGRAM ...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
B=$(cd "${1:?build folder}" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/.config" QT_QPA_PLATFORM=offscreen
failures=0

# name|preparation|command: the preparation runs once, the command is the rerun
cases=(
  "korvel87||$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN"
  "kordump|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/engines/korvel/kordump hs1939.MSF hs1939.dmp"
  "galvir27||$B/engines/galvir/galvir27 prep.gv2 prep.out -NWIN"
  "nivostat7||$B/engines/nivostat/nivostat7 sleepstudy.inp sleepstudy.out -NWIN"
  "DesignFit||$B/engines/designfit/DesignFit ships.syn ships.out"
  "outconv|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/gui/korout/outconv hs1939.out rtf"
  "TRV2S|$B/trv/trv2s/TRV2S -r sleep.mdmt|$B/trv/trv2s/TRV2S sleep.mdm sleep.trv"
  "TRV3S|$B/trv/trv3/TRV3S -r pastes.mdmt|$B/trv/trv3/TRV3S pastes.mdm pastes.trv"
  "TXK2S|$B/trv/txk2/TXK2S -r penicillin.mdmt|$B/trv/txk2/TXK2S penicillin.mdm penicillin.trv"
  "TRVN|$B/trv/trvn/TRVN -r ortho.mdmt|$B/trv/trvn/TRVN ortho.mdm ortho.nvq"
  "TRVN2|$B/trv/trvn/TRVN2 -r oats.mdmt|$B/trv/trvn/TRVN2 oats.mdm oats.nvq"
)

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# unkept BEFORE AFTER: the files of AFTER that are neither as in BEFORE nor of their complete size
# (the sizes of a complete run, in the array `complete`: a new report differs from the earlier
# one only in its time stamps), and the files that went or came
unkept() {
  local line f size sum
  declare -A was=()
  while read -r f size sum; do [ -n "$f" ] && was[$f]="$size $sum"; done <<<"$1"
  while read -r f size sum; do
    [ -n "$f" ] || continue
    if [ -z "${was[$f]+x}" ]; then
      echo -n "$f (new) "
    elif [ "${was[$f]}" != "$size $sum" ] && [ "${complete[$f]:-}" != "$size" ]; then
      echo -n "$f (${was[$f]%% *} -> $size bytes) "
    fi
    unset "was[$f]"
  done <<<"$2"
  for f in "${!was[@]}"; do echo -n "$f (gone) "; done
}

# snapshot DIR: "name size sum" of every file, sorted
snapshot() {
  (cd "$1" && for f in $(ls -A | sort); do
    [ -f "$f" ] && printf '%s %s %s\n' "$f" "$(stat -c %s "$f")" "$(cksum <"$f" | cut -d' ' -f1)"
  done)
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name prepare command <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  dir=$work/$name
  mkdir -p "$dir" "$work/tmp-$name"
  cp -r "$root/examples/." "$dir/"
  cd "$dir" || exit 1
  export TMPDIR=$work/tmp-$name
  if [ -n "$prepare" ] && ! $prepare </dev/null >/dev/null 2>&1; then
    fail "$name: the preparation failed: $prepare"
    continue
  fi
  if ! $command </dev/null >/dev/null 2>"$work/.err"; then
    fail "$name: the first run failed: $(head -3 "$work/.err")"
    continue
  fi
  earlier=$(snapshot "$dir")
  declare -A complete=()
  while read -r f size sum; do [ -n "$f" ] && complete[$f]=$size; done <<<"$earlier"
  # interrupted reruns
  killed=0
  for sig in INT TERM; do
    for t in 0.002 0.005 0.01 0.02 0.03 0.05 0.08 0.12 0.2 0.3; do
      set -m
      $command </dev/null >/dev/null 2>&1 &
      pid=$!
      set +m
      sleep "$t"
      kill -"$sig" "$pid" 2>/dev/null
      wait "$pid"
      status=$?
      now=$(snapshot "$dir")
      if [ "$status" -eq 0 ]; then
        # the run ended before the signal: the same files, now the new ones
        if [ "$(cut -d' ' -f1 <<<"$now")" != "$(cut -d' ' -f1 <<<"$earlier")" ]; then
          fail "$name: a complete rerun left other files: $(diff <(echo "$earlier" | cut -d' ' -f1) <(echo "$now" | cut -d' ' -f1) | tr '\n' ' ')"
        fi
        earlier=$now
        continue
      fi
      killed=$((killed + 1))
      changed=$(unkept "$earlier" "$now")
      [ -z "$changed" ] || fail "$name: SIG$sig after ${t}s (status $status) cut or left files: $changed"
      earlier=$now
      if [ -n "$(ls -A "$TMPDIR")" ]; then
        fail "$name: SIG$sig after ${t}s left scratch files: $(ls -A "$TMPDIR" | tr '\n' ' ')"
        rm -rf "${TMPDIR:?}"/*
      fi
    done
  done
  [ "$killed" -gt 0 ] || echo "note: $name always ended before the signal" >&2
  # full disk: every earlier file becomes a small earlier result; a run that cannot write its
  # files ends with a non-zero status naming one of them and leaves every earlier file
  outputs=()
  for f in $(ls -A); do
    if [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt 2048 ] && ! [ -e "$root/examples/$f" ]; then outputs+=("$f"); fi
  done
  for f in "${outputs[@]}"; do echo "earlier result: keep me" >"$f"; done
  for kb in 2 3 4 5 6 8 10 12 16 24; do
    before=$(snapshot "$dir")
    (trap '' XFSZ; ulimit -f "$kb"; exec $command </dev/null >/dev/null 2>"$work/.err")
    status=$?
    after=$(snapshot "$dir")
    if [ "$status" -eq 0 ]; then
      # room enough for every file of this run: each one now complete
      for f in "${outputs[@]}"; do
        [ "$(cat "$f")" != "earlier result: keep me" ] || fail "$name: status 0 under ${kb} KB but $f was not written"
        echo "earlier result: keep me" >"$f"
      done
      continue
    fi
    changed=$(unkept "$before" "$after")
    [ -z "$changed" ] || fail "$name: a run under ${kb} KB (status $status) cut or left files: $changed"
    for f in "${outputs[@]}"; do echo "earlier result: keep me" >"$f"; done
    named=0
    for f in "${outputs[@]}"; do
      if grep -qF -- "$f" "$work/.err"; then named=1; fi
    done
    [ "$named" -eq 1 ] || fail "$name: a run under ${kb} KB (status $status) named no file it writes: $(head -c 300 "$work/.err")"
  done
  echo "checked: $name"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
