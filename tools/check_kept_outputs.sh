#!/usr/bin/env bash
# Every program reruns an example over its earlier results and is stopped part way: by SIGINT or
# SIGTERM at the moments of a run, and by a full disk (runs under a file-size limit of 2 KB, then 6 and
# 16 KB). Every file of the earlier run must stay byte for byte as it was (or be the new
# complete file of a run that ended with status 0), nothing may be left beside them, and a run
# that could not write ends with a non-zero status and a message naming the file.
# usage: tools/check_kept_outputs.sh BUILD_DIR [PROGRAM ...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
B=$(cd "${1:?build folder}" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/.config" QT_QPA_PLATFORM=offscreen


# name|preparation|command|outputs: the preparation runs once (split into words, no shell), the
# command is the rerun, the outputs are the files it writes that the full-disk runs start from
# galvir27 also writes the asymptotic covariance and variance files (SA=, SV=; "\x20" is sed's blank)
galvir_sa='sed -i s/ME=hs1939.mea$/&\x20SA=hs1939.acm\x20SV=hs1939.avr/ prep.gv2'
cases=(
  "korvel87||$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|hs1939.out hs1939.MSF hs1939.DSF"
  "kordump|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/engines/korvel/kordump hs1939.MSF hs1939.dmp|hs1939.dmp"
  "galvir27|$galvir_sa|$B/engines/galvir/galvir27 prep.gv2 prep.out -NWIN|prep.out prep.dsf hs1939.cov hs1939.mea hs1939.acm hs1939.avr"
  "nivostat7||$B/engines/nivostat/nivostat7 sleepstudy.inp sleepstudy.out -NWIN|sleepstudy.out"
  "DesignFit||$B/engines/designfit/DesignFit ships.syn ships.out|ships.out"
  "outconv|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/gui/korout/outconv hs1939.out rtf|hs1939.RTF"
  "TRV2S|$B/trv/trv2s/TRV2S -r sleep.mdmt|$B/trv/trv2s/TRV2S sleep.mdm sleep.trv|sleep.out"
  "TRV3S|$B/trv/trv3/TRV3S -r pastes.mdmt|$B/trv/trv3/TRV3S pastes.mdm pastes.trv|pastes.out"
  "TXK2S|$B/trv/txk2/TXK2S -r penicillin.mdmt|$B/trv/txk2/TXK2S penicillin.mdm penicillin.trv|penicillin.out"
  "TRVN|$B/trv/trvn/TRVN -r ortho.mdmt|$B/trv/trvn/TRVN ortho.mdm ortho.nvq|ortho.out"
  "TRVN2|$B/trv/trvn/TRVN2 -r oats.mdmt|$B/trv/trvn/TRVN2 oats.mdm oats.nvq|oats.out"
)

fail() {
  echo "FAILED: $*" >&2
  echo x >>"$work/.failures"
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

# snapshot DIR: "name size sum" of every file, sorted (one cksum for all of them: the snapshots
# are taken between many short runs)
snapshot() {
  (cd "$1" && find . -maxdepth 1 -type f -printf '%f\0' | sort -z | xargs -0 -r cksum --
  ) | awk '{ sum = $1; size = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print $0, size, sum }'
}

# check_case ENTRY: the interrupted and full-disk reruns of one program, in a folder of its own
check_case() {
  local name prepare command outputs dir t sig pid status now changed killed kb before after f named
  IFS='|' read -r name prepare command outputs <<<"$1"
  dir=$work/$name
  mkdir -p "$dir" "$work/tmp-$name"
  cp -r "$root/examples/." "$dir/"
  cd "$dir" || exit 1
  export TMPDIR=$work/tmp-$name
  local err=$work/.err-$name
  if [ -n "$prepare" ] && ! $prepare </dev/null >/dev/null 2>&1; then
    fail "$name: the preparation failed: $prepare"
    return
  fi
  if ! $command </dev/null >/dev/null 2>"$err"; then
    fail "$name: the first run failed: $(head -3 "$err")"
    return
  fi
  earlier=$(snapshot "$dir")
  declare -A complete=()
  while read -r f size sum; do [ -n "$f" ] && complete[$f]=$size; done <<<"$earlier"
  # interrupted reruns: the run raises the signal in itself at its 1st, 2nd, 4th ... moment
  # (SUITE_SIGNAL_AT), until a run passes fewer moments and ends by itself
  killed=0
  for sig in INT TERM; do
    t=1
    while [ "$t" -le 16777216 ]; do
      SUITE_SIGNAL_AT="$(kill -l "$sig"):$t" $command </dev/null >/dev/null 2>&1
      status=$?
      now=$(snapshot "$dir")
      if [ "$status" -eq 0 ]; then
        # the run ended before the signal: the same files, now the new ones
        if [ "$(cut -d' ' -f1 <<<"$now")" != "$(cut -d' ' -f1 <<<"$earlier")" ]; then
          fail "$name: a complete rerun left other files: $(diff <(echo "$earlier" | cut -d' ' -f1) <(echo "$now" | cut -d' ' -f1) | tr '\n' ' ')"
        fi
        earlier=$now
        break
      fi
      killed=$((killed + 1))
      changed=$(unkept "$earlier" "$now")
      [ -z "$changed" ] || fail "$name: SIG$sig at moment $t (status $status) cut or left files: $changed"
      earlier=$now
      if [ -n "$(ls -A "$TMPDIR")" ]; then
        fail "$name: SIG$sig at moment $t left scratch files: $(ls -A "$TMPDIR" | tr '\n' ' ')"
        rm -rf "${TMPDIR:?}"/*
      fi
      t=$((t * 2))
    done
    [ "$t" -le 16777216 ] || fail "$name: no run ended by itself"
  done
  [ "$killed" -gt 0 ] || fail "$name: no run was interrupted"
  # full disk: every output becomes a small earlier result; a run that cannot write its files
  # ends with a non-zero status naming the file (one of its outputs, or a scratch file in
  # TMPDIR) and leaves every earlier file
  read -r -a outs <<<"$outputs"
  for f in "${outs[@]}"; do echo "earlier result: keep me" >"$f"; done
  # ten runs under 2 KB where no test of the program's own does ten (DesignFit's and the TRV
  # engines' hostile tests run ten at once), two elsewhere
  local limits="2 2 6 16"
  [[ " korvel87 kordump galvir27 nivostat7 outconv " == *" $name "* ]] && limits="2 2 2 2 2 2 2 2 2 2 6 16"
  for kb in $limits; do
    before=$(snapshot "$dir")
    # the limit holds for the program's files only: its console goes through a pipe
    (trap '' XFSZ; ulimit -f "$kb"; exec $command </dev/null 2>&1) | cat >"$err"
    status=${PIPESTATUS[0]}
    after=$(snapshot "$dir")
    if [ "$status" -eq 0 ]; then
      # room enough for every file of this run: each one now complete
      for f in "${outs[@]}"; do
        ! cmp -s "$f" <(echo "earlier result: keep me") || fail "$name: status 0 under ${kb} KB but $f was not written"
        echo "earlier result: keep me" >"$f"
      done
      continue
    fi
    # the report of a failed run may be the new one that says why it failed
    local whole=${complete[${outs[0]}]:-}
    if [ "$(cat "${outs[0]}")" != "earlier result: keep me" ] && grep -qiE "too large|could not be written|write failed|cannot write" "${outs[0]}"; then
      complete[${outs[0]}]=$(stat -c %s "${outs[0]}")
    fi
    changed=$(unkept "$before" "$after")
    complete[${outs[0]}]=$whole
    [ -z "$changed" ] || fail "$name: a run under ${kb} KB (status $status) cut or left files: $changed"
    for f in "${outs[@]}"; do echo "earlier result: keep me" >"$f"; done
    named=0
    grep -qF -- "$TMPDIR" "$err" && named=1
    for f in "${outs[@]}"; do
      if grep -qF -- "$f" "$err"; then named=1; fi
    done
    [ "$named" -eq 1 ] || fail "$name: a run under ${kb} KB (status $status) named no file it writes: $(head -c 300 "$err")"
  done
  echo "checked: $name"
}

# the programs side by side, each in its own folder
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  check_case "$entry" &
done
wait
if [ -s "$work/.failures" ]; then
  echo "$(wc -l <"$work/.failures") checks failed" >&2
  exit 1
fi
