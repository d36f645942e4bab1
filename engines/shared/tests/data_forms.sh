#!/usr/bin/env bash
# One data file in the forms users bring it, read by every engine that reads raw text (korvel87
# in both command languages, galvir27, nivostat7, DesignFit): a form is read as the plain file is
# (the same report, dates and times aside), or refused with status 1 to 123, naming the file, the
# line and the cause (and the field, where a field is no number). The plain file's means, as galvir27 writes them, are those awk computes.
# usage: data_forms.sh KORVEL87 GALVIR27 NIVOSTAT7 DESIGNFIT
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/testdata/data_forms
declare -A program=([k.ks8]=$1 [t.spl]=$1 [g.gv2]=$2 [n.inp]=$3 [d.syn]=$4)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the forms, made from the plain file: name, then how a line of it is written (awk)
forms=(
  "plain|print"
  "crlf|printf \"%s\\r\\n\", \$0"
  "bom_csv|gsub(/ /, \",\"); if (NR == 1) printf \"\\357\\273\\277\"; print"
  "tabs|gsub(/ /, \"\\t\"); print"
  "quoted|gsub(/ /, \"\\\",\\\"\"); print \"\\\"\" \$0 \"\\\"\""
  "semicolons_decimal_commas|gsub(/\\./, \",\"); gsub(/ /, \";\"); print"
  "tabs_decimal_commas|gsub(/\\./, \",\"); gsub(/ /, \"\\t\"); print"
  "blanks_decimal_commas|gsub(/\\./, \",\"); print"
  "long_names_header|if (NR == 1) print \"one,group_number,verbal_test_1,verbal_test_10\"; gsub(/ /, \",\"); print"
  "control_blanks_long_numbers_dos_end|\$3 = \$3 \"000000000000000000000000000000000000000000000000000000000000000000000000\"; gsub(/ /, NR % 2 ? \"\\v\" : \"\\f\\032\"); print; if (NR == 24) printf \"\\032\""
  "plus_minus|if (NR == 3) \$3 = \"+-\" \$3; print"
  "nul_in_number|if (NR == 3) { i = index(\$0, \".\"); printf \"%s%c%s\\n\", substr(\$0, 1, i - 1), 0, substr(\$0, i) } else print"
  "byte_above_126|if (NR == 3) \$3 = \$3 \"\\263\"; print"
)
# what a refusal says: the line and the cause
declare -A cause=(
  [quoted]="line 1.*quotes"
  [semicolons_decimal_commas]="line 1.*semicolon"
  [tabs_decimal_commas]="line 1.*decimal comma"
  [blanks_decimal_commas]="[Ll]ine 1 of .*holds 6 values"
  [long_names_header]="line 1.*\"one\" is not a number\|line 1.*\"group_number\" is not a number\|\"one\" is not a number.*(line 1 of"
  [plus_minus]="line 3.*field 3 .*\"+-179.47\" is not a number\|\"+-179.47\" is not a number.*(line 3 of .*Field 3:"
  [nul_in_number]="line 3.*field 3 .*\"179<NUL>.47\" is not a number\|\"179<NUL>.47\" is not a number.*(line 3 of .*Field 3:"
  [byte_above_126]="line 3.*field 3 .*\"179.47<0xB3>\" is not a number\|\"179.47<0xB3>\" is not a number.*(line 3 of .*Field 3:"
)
mask() { sed -E 's/[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?//g; s/(DATE|Date|TIME|Time used|used [0-9.]+ ).*//' "$1"; }

# one program on every form, in a folder of its own
run_program() {
  local cmd=$1 stem=${1%.*} failures=0
  for entry in "${forms[@]}"; do
    local form=${entry%%|*} script=${entry#*|}
    local dir=$work/$stem/$form
    mkdir -p "$dir"
    cp "$fixture/$cmd" "$dir/"
    awk "{ $script }" "$fixture/plain.dat" >"$dir/data.dat"
    (cd "$dir" && "${program[$cmd]}" "$cmd" "$stem.out" -NWIN </dev/null >console.txt 2>&1)
    local status=$? said
    said=$(cat "$dir/console.txt" "$dir/$stem.out" 2>/dev/null | tr -s ' \n' '  ')
    if [ "$form" = plain ] || [ -z "${cause[$form]:-}" ]; then
      if [ "$status" != 0 ]; then
        echo "FAILED: $cmd on the $form form: status $status"; failures=1
      elif [ "$form" != plain ] && ! diff -q <(mask "$work/$stem/plain/$stem.out") <(mask "$dir/$stem.out") >/dev/null; then
        echo "FAILED: $cmd on the $form form: the report differs from the plain file's"
        diff <(mask "$work/$stem/plain/$stem.out") <(mask "$dir/$stem.out") | head -10; failures=1
      else
        echo "ok: $cmd, $form: read as the plain file"
      fi
    elif [ "$status" -lt 1 ] || [ "$status" -gt 123 ] || ! grep -q "data.dat" <<<"$said" ||
         ! grep -q "${cause[$form]}" <<<"$said"; then
      echo "FAILED: $cmd on the $form form: status $status, wanted a refusal naming data.dat and \"${cause[$form]}\""
      grep -i -m3 "error\|refus\|line" "$dir/$stem.out" "$dir/console.txt" | head -5; failures=1
    else
      echo "ok: $cmd, $form: refused naming the file, the line and the cause"
    fi
  done
  return $failures
}

pids=()
for cmd in k.ks8 t.spl g.gv2 n.inp d.syn; do
  run_program "$cmd" >"$work/$cmd.log" 2>&1 &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
cat "$work"/*.log

# the plain file's means, against awk's
if ! awk 'NR == FNR { for (j = 1; j <= NF; ++j) s[j] += $j; n = FNR; next }
          { for (j = 1; j <= NF; ++j) got[++k] = $j }
          END { for (j = 1; j <= 4; ++j) { want = s[j] / n; d = got[j] - want; if (d < 0) d = -d
                  if (d > 1e-12 * (want < 0 ? -want : want)) { print "FAILED: mean " j ": " got[j] " against " want; bad = 1 } }
                exit bad }' "$fixture/plain.dat" "$work/g/plain/data.mea"; then
  failed=1
else
  echo "ok: galvir27's means of the plain file are awk's"
fi
exit $failed
