#!/usr/bin/env bash
# Every program reruns an example over its earlier results and meets each signal a run can meet:
# an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT in turn) that the run raises in itself at its
# moments (SUITE_SIGNAL_AT: moments of every kind at 1, 4, 16, ...; then the moments an output is
# made, settled or put in place, up to the last one at which an interrupt still stops the run and
# past it), a console that has stopped reading (SIGPIPE: standard output a pipe without a reader)
# and a file-size limit (SIGXFSZ: runs under 2 KB, then 6 and 16 KB, as on a full disk). Every
# run is a row of the table printed at the end (program, signal, moment, status, the outputs):
# - status 0: every output is the new complete file, and a ready file says the run finished;
# - any other status: every file of the earlier run stays byte for byte (a ready file as it was
#   or saying the run did not finish; the report of a run that could not write may be the new
#   one that says why), nothing is left beside them or in the scratch folder, and a run that
#   could not write names the file;
# - no run dies by a signal.
# usage: tools/check_kept_outputs.sh BUILD_DIR [PROGRAM ...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
B=$(cd "${1:?build folder}" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/.config" QT_QPA_PLATFORM=offscreen

# the programs start with every signal at its default action, whatever this script inherited (a
# job started with & ignores SIGINT and SIGQUIT)
defaults="env --default-signal=INT,TERM,HUP,QUIT,PIPE,XFSZ"
interrupts=(INT TERM HUP QUIT)

# name|preparation|command|outputs|ready: the preparation runs once (split into words, no
# shell), the command is the rerun, the outputs are the files it writes that the full-disk runs
# start from. A program with a ready file ("FILE=first line of a run that did not finish") is
# interrupted in window mode (the command without -NWIN), where it writes that file.
# galvir27 also writes the asymptotic covariance and variance files (SA=, SV=; "\x20" is sed's
# blank); MDM-TRV2S is an MDM creation (the other engines' creations put their files in place by
# the same routine, and their own tests interrupt them)
galvir_sa='sed -i s/ME=hs1939.mea$/&\x20SA=hs1939.acm\x20SV=hs1939.avr/ prep.gv2'
cases=(
  "korvel87||$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|hs1939.out hs1939.MSF hs1939.DSF|KORREADY.FIL= 0 8 0 0 0 0 0"
  "kordump|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/engines/korvel/kordump hs1939.MSF hs1939.dmp|hs1939.dmp|"
  "galvir27|$galvir_sa|$B/engines/galvir/galvir27 prep.gv2 prep.out -NWIN|prep.out prep.dsf hs1939.cov hs1939.mea hs1939.acm hs1939.avr|GALREADY.FIL=1"
  "nivostat7||$B/engines/nivostat/nivostat7 sleepstudy.inp sleepstudy.out -NWIN|sleepstudy.out|"
  "DesignFit||$B/engines/designfit/DesignFit ships.syn ships.out|ships.out|"
  "outconv|$B/engines/korvel/korvel87 hs1939.ks8 hs1939.out -NWIN|$B/gui/korout/outconv hs1939.out rtf|hs1939.RTF|"
  "TRV2S|$B/trv/trv2s/TRV2S -r sleep.mdmt|$B/trv/trv2s/TRV2S sleep.mdm sleep.trv|sleep.out|"
  "MDM-TRV2S||$B/trv/trv2s/TRV2S -r sleep.mdmt|sleep.mdm TRV2MDM.STS creatmdm.mdmt|"
  "TRV3S|$B/trv/trv3/TRV3S -r pastes.mdmt|$B/trv/trv3/TRV3S pastes.mdm pastes.trv|pastes.out|"
  "TXK2S|$B/trv/txk2/TXK2S -r penicillin.mdmt|$B/trv/txk2/TXK2S penicillin.mdm penicillin.trv|penicillin.out|"
  "TRVN|$B/trv/trvn/TRVN -r ortho.mdmt|$B/trv/trvn/TRVN ortho.mdm ortho.nvq|ortho.out|"
  "TRVN2|$B/trv/trvn/TRVN2 -r oats.mdmt|$B/trv/trvn/TRVN2 oats.mdm oats.nvq|oats.out|"
)

fail() {
  echo "FAILED: $*" >&2
  echo x >>"$work/.failures"
}

# snapshot DIR: "name size sum" of every file, sorted (one cksum for all of them: the snapshots
# are taken between many short runs)
snapshot() {
  (cd "$1" && find . -maxdepth 1 -type f -printf '%f\0' | sort -z | xargs -0 -r cksum --
  ) | awk '{ sum = $1; size = $2; $1 = ""; $2 = ""; sub(/^  /, ""); print $0, size, sum }'
}

# unkept BEFORE AFTER [new]: the files of AFTER that break the rule, and the files that went or
# came; the ready file is judged apart. The rule: every file byte for byte as in BEFORE; with
# "new", a file that changed has its complete size (in the array `complete`: a new report
# differs from the earlier one only in its time stamps).
unkept() {
  local line f size sum
  declare -A was=()
  while read -r f size sum; do [ -n "$f" ] && [ "$f" != "$ready" ] && was[$f]="$size $sum"; done <<<"$1"
  while read -r f size sum; do
    [ -n "$f" ] && [ "$f" != "$ready" ] || continue
    if [ -z "${was[$f]+x}" ]; then
      echo -n "$f (new) "
    elif [ "${was[$f]}" != "$size $sum" ] && { [ "${3:-}" != new ] || [ "${complete[$f]:-}" != "$size" ]; }; then
      echo -n "$f (${was[$f]%% *} -> $size bytes) "
    fi
    unset "was[$f]"
  done <<<"$2"
  for f in "${!was[@]}"; do echo -n "$f (gone) "; done
}

# check_case ENTRY: the reruns of one program, in a folder of its own
check_case() {
  local name prepare command outputs readyspec ready unfinished wcommand dir err table earlier finished
  IFS='|' read -r name prepare command outputs readyspec <<<"$1"
  ready=${readyspec%%=*} unfinished=${readyspec#*=}
  # with a ready file the interrupted runs are those of window mode
  wcommand=$command
  [ -z "$ready" ] || wcommand=${command% -NWIN}
  dir=$work/$name
  mkdir -p "$dir" "$work/tmp-$name"
  cp -r "$root/examples/." "$dir/"
  cd "$dir" || exit 1
  export TMPDIR=$work/tmp-$name
  err=$work/.err-$name
  table=$work/.table-$name
  if [ -n "$prepare" ] && ! $prepare </dev/null >/dev/null 2>&1; then
    fail "$name: the preparation failed: $prepare"
    return
  fi
  if ! $wcommand </dev/null >/dev/null 2>"$err"; then
    fail "$name: the first run failed: $(head -3 "$err")"
    return
  fi
  earlier=$(snapshot "$dir")
  declare -A complete=()
  while read -r f size sum; do [ -n "$f" ] && complete[$f]=$size; done <<<"$earlier"
  finished=$(grep "^$ready " <<<"$earlier")

  # judge STATUS LABEL: the run just ended, as the rules above; a row of the table
  judge() {
    local status=$1 label=$2 now changed said="" outcome
    now=$(snapshot "$dir")
    if [ "$status" -gt 128 ]; then
      fail "$name: $label: the run died by signal $((status - 128))"
      outcome="died"
    elif [ "$status" -eq 0 ]; then
      outcome="new"
      [ "$(cut -d' ' -f1 <<<"$now")" == "$(cut -d' ' -f1 <<<"$earlier")" ] ||
        fail "$name: $label: a complete run left other files: $(diff <(echo "$earlier" | cut -d' ' -f1) <(echo "$now" | cut -d' ' -f1) | tr '\n' ' ')"
      changed=$(unkept "$earlier" "$now" new)
      [ -z "$changed" ] || fail "$name: $label (status 0) left files that are not complete: $changed"
    else
      outcome="earlier"
      changed=$(unkept "$earlier" "$now")
      [ -z "$changed" ] || fail "$name: $label (status $status) cut or left files: $changed"
    fi
    if [ -n "$ready" ]; then
      # a complete run's ready file says it finished; another leaves it as it was or says that
      # the run did not finish
      if [ "$outcome" == new ] && [ "$(grep "^$ready " <<<"$now")" == "$finished" ]; then
        said="finished"
      elif [ "$outcome" != new ] && [ "$(grep "^$ready " <<<"$now")" == "$(grep "^$ready " <<<"$earlier")" ]; then
        said="as before"
      elif [ "$outcome" != new ] && [ "$(head -1 "$dir/$ready" 2>/dev/null)" == "$unfinished" ]; then
        said="did not finish"
      else
        said="says $(head -c 60 "$dir/$ready" 2>/dev/null | tr '\n' ' ')"
        fail "$name: $label: status $status, but $ready $said"
      fi
      said=", $ready $said"
    fi
    if [ -n "$(ls -A "$TMPDIR")" ]; then
      fail "$name: $label left scratch files: $(ls -A "$TMPDIR" | tr '\n' ' ')"
      rm -rf "${TMPDIR:?}"/*
    fi
    printf '%-10s %-30s status %3s  outputs %s%s\n' "$name" "$label" "$status" "$outcome" "$said" >>"$table"
    earlier=$now
  }

  # row SIGNAL MOMENT [KIND]: a rerun that raises SIGNAL at its MOMENT-th moment (of KIND);
  # true when it ended with status 0 (it passed fewer moments, or its outputs were in place)
  local rows=0
  row() {
    local sig=$1 t=$2 kind=${3:-} status
    SUITE_SIGNAL_AT="$(kill -l "$sig"):$t${kind:+:$kind}" $defaults $wcommand </dev/null >/dev/null 2>"$err"
    status=$?
    rows=$((rows + 1))
    judge "$status" "SIG$sig at ${kind:-any} moment $t"
    [ "$status" -eq 0 ]
  }

  # interrupts at the moments of every kind, 1, 4, 16, ..., until a run ends with status 0 (the
  # moments where a file changes its state come next, one by one near the end)
  local t=1 stopped=0 ended=0 mid s
  while [ "$t" -le 16777216 ] && ! row "${interrupts[rows % 4]}" "$t"; do
    stopped=$t
    t=$((t * 4))
  done
  [ "$t" -le 16777216 ] || fail "$name: no run ended by itself"
  [ "$stopped" -gt 0 ] || fail "$name: no run was interrupted"
  # the moments an output is made, settled or put in place: 1, 2, 4, ... until an interrupt no
  # longer stops the run, the point itself (by halving), and the moments next to it
  t=1 stopped=0 ended=0
  while [ "$t" -le 16777216 ]; do
    if row "${interrupts[rows % 4]}" "$t" commit; then ended=$t; break; fi
    stopped=$t
    t=$((t * 2))
  done
  while [ $((ended - stopped)) -gt 1 ]; do
    mid=$(((stopped + ended) / 2))
    if row "${interrupts[rows % 4]}" "$mid" commit; then ended=$mid; else stopped=$mid; fi
  done
  if [ "$ended" -gt 0 ]; then
    [ "$stopped" -le 1 ] || row "${interrupts[rows % 4]}" $((stopped - 1)) commit
    row "${interrupts[rows % 4]}" $((ended + 1)) commit
  else
    fail "$name: every run interrupted at the moments of its outputs stopped"
  fi

  # a console that has stopped reading: standard output a pipe whose reader is gone
  local pipe=$work/.pipe-$name rw w
  mkfifo "$pipe"
  exec {rw}<>"$pipe"  # a reader for a moment, so that the writer's end opens at once
  exec {w}>"$pipe"
  exec {rw}>&-
  $defaults $command </dev/null >&$w 2>"$err"
  s=$?
  exec {w}>&-
  judge "$s" "SIGPIPE (console without reader)"

  # full disk: every output becomes a small earlier result; a run that cannot write its files
  # ends with a non-zero status naming the file (one of its outputs, or a scratch file in
  # TMPDIR) and leaves every earlier file
  read -r -a outs <<<"$outputs"
  for f in "${outs[@]}"; do echo "earlier result: keep me" >"$f"; done
  earlier=$(snapshot "$dir")
  # ten runs under 2 KB where no test of the program's own does ten (DesignFit's and the TRV
  # engines' hostile tests run ten at once), two elsewhere
  local limits="2 2 6 16" kb named
  [[ " korvel87 kordump galvir27 nivostat7 outconv " == *" $name "* ]] && limits="2 2 2 2 2 2 2 2 2 2 6 16"
  for kb in $limits; do
    # the limit holds for the program's files only: its console goes through a pipe
    (ulimit -f "$kb"; exec $defaults $command </dev/null 2>&1) | cat >"$err"
    s=${PIPESTATUS[0]}
    if [ "$s" -eq 0 ]; then
      # room enough for every file of this run: each one now complete
      for f in "${outs[@]}"; do
        ! cmp -s "$f" <(echo "earlier result: keep me") || fail "$name: status 0 under ${kb} KB but $f was not written"
      done
      printf '%-10s %-30s status %3s  outputs %s\n' "$name" "SIGXFSZ (${kb} KB file-size limit)" "$s" "new" >>"$table"
    else
      # the report of a failed run may be the new one that says why it failed
      if [ "$(cat "${outs[0]}")" != "earlier result: keep me" ] && grep -qiE "too large|could not be written|write failed|cannot write" "${outs[0]}"; then
        echo "earlier result: keep me" >"${outs[0]}"
      fi
      judge "$s" "SIGXFSZ (${kb} KB file-size limit)"
      named=0
      grep -qF -- "$TMPDIR" "$err" && named=1
      for f in "${outs[@]}"; do
        if grep -qF -- "$f" "$err"; then named=1; fi
      done
      [ "$named" -eq 1 ] || fail "$name: a run under ${kb} KB (status $s) named no file it writes: $(head -c 300 "$err")"
    fi
    for f in "${outs[@]}"; do echo "earlier result: keep me" >"$f"; done
    earlier=$(snapshot "$dir")
  done
  echo "checked: $name ($SECONDS s, $rows interrupted runs)"
}

# the programs side by side, each in its own folder
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  check_case "$entry" &
done
wait
# the table, program by program
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  [ ! -f "$work/.table-$name" ] || cat "$work/.table-$name"
done
if [ -s "$work/.failures" ]; then
  echo "$(wc -l <"$work/.failures") checks failed" >&2
  exit 1
fi
