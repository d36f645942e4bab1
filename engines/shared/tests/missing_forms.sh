#!/usr/bin/env bash
# One data set in the forms statistics packages and spreadsheets write it, read by every program
# that reads such files. Each row is a form and a program; it holds when the program gives the
# numbers of the same data as plain text (testdata/missing_forms/plain.dat, -999 where R reads a
# missing value; R's numbers in expected.txt, make_missing_forms.R), or refuses the file with
# status 1 to 123, naming the file and the cause.
#   forms: an SPSS file with user-missing values, a missing range, a range and a value and
#   system-missing values (bytecode-compressed and uncompressed), the same compressed with ZLIB,
#   Stata files of formats 113 and 118 with ".", ".a", ".b" and ".z"; text files as a
#   spreadsheet writes them (semicolons and decimal commas; a byte-order mark, quoted names and
#   CR LF; tabs with decimal commas).
#   programs: galvir27 (SP=), korvel87 (SP= and SPSS-Data), nivostat7 -SPSS, TRV2S (MDM files
#   from a template), KorWin32's Import Data.
# usage: missing_forms.sh KORVEL87 GALVIR27 NIVOSTAT7 TRV2S KORWIN32-SCRIPT
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/testdata/missing_forms
korvel=$1 galvir=$2 nivostat=$3 trv2s=$4 korwin=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected() { awk -v k="$1" '$1 == k { $1 = ""; print substr($0, 2) }' "$fixture/expected.txt"; }
# a folder of its own with the fixture
folder() { mkdir -p "$work/$1" && cp "$fixture"/* "$work/$1/" && echo "$work/$1"; }
mask() { sed -E 's/[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?//g; s/(DATE|Date|TIME|Time used).*//' "$1"; }
# the lines of a report from the first that holds $2 on
from() { awk -v t="$2" 'index($0, t) { on = 1 } on' "$1" | mask /dev/stdin; }
# the data of a GVD file of five variables, one value a line
gvd_data() { od -A n -t f8 -v -w8 -j $((128 + 5 * 268)) "$1" | awk '{ print $1 + 0 }'; }
plain_values() { awk '{ for (j = 1; j <= NF; ++j) print ($j == -999 ? -999999 : $j + 0) }' "$1"; }
# whether two lists of numbers agree to a relative 1e-13
same_numbers() {
  paste -d' ' <(tr -s ' ' '\n' <<<"$1" | grep .) <(tr -s ' ' '\n' <<<"$2" | grep .) |
    awk '{ d = $1 - $2; if (d < 0) d = -d; a = $2 < 0 ? -$2 : $2; if (d > 1e-13 * a) bad = 1; n++ }
         END { exit (bad || n != 5) }'
}

ok() { echo "ok: $1"; }
failed() { echo "FAILED: $1"; shift; for l in "$@"; do echo "    $l"; done; return 1; }
# a refusal: status 1 to 123 and the text naming the file and the cause
refused() {
  local row=$1 status=$2 said=$3 file=$4 cause=$5
  if [ "$status" -ge 1 ] && [ "$status" -le 123 ] && grep -q -F "$file" <<<"$said" && grep -q -F "$cause" <<<"$said"; then
    ok "$row: refused naming $file and the cause"
  else
    failed "$row: wanted a refusal naming $file and \"$cause\"" "status $status" "$(head -c 400 <<<"$said")"
  fi
}

# galvir27 on an SPSS file (and further statements): the complete cases and their means are R's
galvir_row() {
  local file=$1 statements=$2 cases=$3 means=$4 d status row
  row="galvir27, $file${statements:+ ${statements%\\n}}"
  d=$(folder "galvir_$file$cases")
  printf 'Declared missing values\nSP=%s\n%bOU MA=CM ME=g.mea\n' "$file" "$statements" >"$d/g.gv2"
  (cd "$d" && "$galvir" g.gv2 g.out >/dev/null 2>&1)
  status=$?
  if [ $status = 0 ] && grep -q "Total Effective Sample Size =      $cases" "$d/g.out" &&
     same_numbers "$(cat "$d/g.mea")" "$(expected "$means")"; then
    ok "$row: $cases complete cases, R's means"
  else
    failed "$row: status $status" "$(grep Effective "$d/g.out")" "$(cat "$d/g.mea" 2>/dev/null)"
  fi
}

galvir_rows() {
  galvir_row forms.sav "" 8 complete_means
  galvir_row forms_plain.sav "" 8 complete_means
  # MI recodes a value to the missing code beside the file's system-missing values
  galvir_row forms.sav 'MI 100 ALL\n' 7 recoded_complete_means
  local d status
  d=$(folder galvir_zlib)
  printf 'ZLIB\nSP=forms_zlib.sav\nOU MA=CM\n' >"$d/g.gv2"
  (cd "$d" && "$galvir" g.gv2 g.out >"$d/con.txt" 2>&1)
  status=$?
  refused "galvir27, forms_zlib.sav" $status "$(cat "$d/g.out" "$d/con.txt")" forms_zlib.sav "save the file uncompressed"
}

korvel_rows() {
  local d f status
  d=$(folder korvel)
  local model='SE\nx4 x1 x2 x3 /\nMO NY=1 NX=3 GA=FU,FR PH=SY,FR PS=SY,FR\nOU ME=ML ND=6\n'
  printf "Declared\nDA NI=5 MI=-999\nLA\ngrp x1 x2 x3 x4\nRA FI=plain.dat\n$model" >"$d/text.ks8"
  printf 'Declared\nObserved Variables grp x1 x2 x3 x4\nMissing Value Code -999\nRaw Data from File plain.dat\nRelationships\nx4 = x1 x2 x3\nOptions ND=6\nEnd of Problem\n' >"$d/text.spl"
  (cd "$d" && "$korvel" text.ks8 text.out -NWIN >/dev/null 2>&1 && "$korvel" text.spl textspl.out -NWIN >/dev/null 2>&1) ||
    { failed "korvel87 on plain.dat"; return; }
  for f in forms.sav forms_plain.sav; do
    printf "Declared\nSP=$f\n$model" >"$d/sav.ks8"
    printf 'Declared\nSPSS-Data from File %s\nRelationships\nx4 = x1 x2 x3\nOptions ND=6\nEnd of Problem\n' "$f" >"$d/sav.spl"
    (cd "$d" && "$korvel" sav.ks8 sav.out -NWIN >/dev/null 2>&1)
    status=$?
    if [ $status = 0 ] && grep -q "Number of Observations    16" "$d/sav.out" &&
       diff -q <(from "$d/sav.out" " SE") <(from "$d/text.out" " SE") >/dev/null; then
      ok "korvel87 (SP=), $f: the report of plain.dat, 16 cases by full-information ML"
    else
      failed "korvel87 (SP=), $f: status $status" "$(diff <(from "$d/sav.out" " SE") <(from "$d/text.out" " SE") | head -6)"
    fi
    (cd "$d" && "$korvel" sav.spl savspl.out -NWIN >/dev/null 2>&1)
    status=$?
    if [ $status = 0 ] && diff -q <(from "$d/savspl.out" "-----") <(from "$d/textspl.out" "-----") >/dev/null; then
      ok "korvel87 (SPSS-Data), $f: the report of plain.dat"
    else
      failed "korvel87 (SPSS-Data), $f: status $status" "$(diff <(from "$d/savspl.out" "-----") <(from "$d/textspl.out" "-----") | head -6)"
    fi
  done
  # the regression is R's (EM of the four variables, expected.txt)
  local gamma
  gamma=$(awk '/KORVEL Estimates/ { on = 1 } on && $1 == "x4" { print $2, $3, $4; exit }' "$d/text.out")
  if awk -v got="$gamma" -v want="$(expected reg_gamma)" 'BEGIN { n = split(got, g, " "); split(want, w, " ")
       for (j = 1; j <= 3; ++j) { d = g[j] - w[j]; if (d < 0) d = -d; if (d > 5e-7) exit 1 } exit n != 3 }'; then
    ok "korvel87: the regression of x4 is R's ($gamma)"
  else
    failed "korvel87: the regression of x4: $gamma, R $(expected reg_gamma)"
  fi
  printf 'ZLIB\nSP=forms_zlib.sav\nMO NX=2 NK=1\nOU\n' >"$d/zlib.ks8"
  (cd "$d" && "$korvel" zlib.ks8 zlib.out -NWIN >"$d/con.txt" 2>&1)
  status=$?
  refused "korvel87, forms_zlib.sav" $status "$(cat "$d/zlib.out" "$d/con.txt")" forms_zlib.sav "save the file uncompressed"
}

nivostat_rows() {
  local d f status
  d=$(folder nivostat)
  for f in forms forms_plain; do
    (cd "$d" && "$nivostat" "$f.sav" -SPSS >/dev/null 2>&1)
    status=$?
    if [ $status = 0 ] && diff -q <(gvd_data "$d/$f.gvd") <(plain_values "$d/plain.dat") >/dev/null; then
      ok "nivostat7 -SPSS, $f.sav: the GVD file holds plain.dat, missing values as -999999"
    else
      failed "nivostat7 -SPSS, $f.sav: status $status"
    fi
  done
  (cd "$d" && "$nivostat" forms_zlib.sav -SPSS >"$d/con.txt" 2>&1)
  status=$?
  refused "nivostat7 -SPSS, forms_zlib.sav" $status "$(cat "$d/con.txt")" forms_zlib.sav "save the file uncompressed"
  [ ! -e "$d/forms_zlib.gvd" ] || failed "nivostat7 -SPSS, forms_zlib.sav: a GVD file was written"
}

trv_rows() {
  local d status
  d=$(folder trv)
  awk '{ printf "%-4d %10.4f %10.4f %10.4f %10.4f\n", $1, $2, $3, $4, $5 }' "$d/plain.dat" >"$d/l1.dat"
  printf '1    0.50\n2    1.25\n3    2.00\n4    3.50\n' >"$d/l2.dat"
  printf '#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:4\nnuml2var:1\nl1fname:l1.dat\nl2fname:l2.dat\nl1format:(A4,1X,F10.4,1X,F10.4,1X,F10.4,1X,F10.4)\nl2format:(A4,1X,F4.2)\nl1missing:y/SAME\n-999\ntimeofdeletion:now\nmdmname:ascii.mdm\n*begin l1vars\nx1\nx2\nx3\nx4\n*end l1vars\n*begin l2vars\nsize\n*end l2vars\n' >"$d/ascii.mdmt"
  (cd "$d" && "$trv2s" -r ascii.mdmt >ascii.con 2>&1 && mv TRV2MDM.STS ascii.sts) || { failed "TRV2S on plain.dat"; return; }
  local t type l1 l2
  for t in spss:forms.sav:forms_l2.sav spss:forms_plain.sav:forms_l2.sav stata:forms.dta:forms_l2.dta stata:forms14.dta:forms_l2_14.dta; do
    IFS=: read -r type l1 l2 <<<"$t"
    printf '#TRV2 MDM CREATION TEMPLATE\nrawdattype:%s\nl1fname:%s\nl2fname:%s\nl1missing:y\ntimeofdeletion:now\nmdmname:p.mdm\n*begin l1vars\nlevel2id:grp\nx1\nx2\nx3\nx4\n*end l1vars\n*begin l2vars\nlevel2id:grp\nsize\n*end l2vars\n' "$type" "$l1" "$l2" >"$d/p.mdmt"
    (cd "$d" && "$trv2s" -r p.mdmt >p.con 2>&1)
    status=$?
    if [ $status = 0 ] && grep -q "      8 level-1 records have been processed" "$d/p.con" && diff -q "$d/ascii.sts" "$d/TRV2MDM.STS" >/dev/null; then
      ok "TRV2S, $l1: the 8 complete records and the statistics of plain.dat"
    else
      failed "TRV2S, $l1: status $status" "$(tail -3 "$d/p.con")" "$(diff "$d/ascii.sts" "$d/TRV2MDM.STS" | head -4)"
    fi
  done
  printf '#TRV2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:forms_zlib.sav\nl2fname:forms_l2.sav\nl1missing:y\ntimeofdeletion:now\nmdmname:z.mdm\n*begin l1vars\nlevel2id:grp\nx1\n*end l1vars\n*begin l2vars\nlevel2id:grp\nsize\n*end l2vars\n' >"$d/z.mdmt"
  (cd "$d" && "$trv2s" -r z.mdmt >z.con 2>&1)
  status=$?
  refused "TRV2S, forms_zlib.sav" $status "$(cat "$d/z.con")" forms_zlib.sav "save the file uncompressed"
}

korwin_rows() {
  local d f status
  d=$(folder korwin)
  export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$d/cfg HOME=$d/cfg
  mkdir -p "$d/cfg"
  # a package file through Import Data (the format from the file's extension)
  for f in forms.sav forms14.dta forms.dta; do
    rm -f "$d/out.gvd"
    printf 'file %s\nfile %s\ncommand 9045\n' "$d/$f" "$d/out" >"$d/s.txt"
    (cd "$d" && "$korwin" -nosplash -script s.txt >w.txt 2>&1)
    status=$?
    if [ $status = 0 ] && diff -q <(gvd_data "$d/out.gvd") <(plain_values "$d/plain.dat") >/dev/null; then
      ok "KorWin32 Import Data, $f: plain.dat, missing values as -999999"
    else
      failed "KorWin32 Import Data, $f: status $status" "$(grep -v -e XDG_RUNTIME -e propagateSize "$d/w.txt" | head -3)"
    fi
  done
  # text as a spreadsheet writes it: the names and numbers of R's read.csv2 and read.csv
  printf 'sexn;weight;bmi\r\n0;58;22,38\r\n1;77;23,25\r\n0;53;20,45\r\n' >"$d/semi.csv"
  printf '\357\273\277"sexn","weight","bmi"\r\n0,58,22.38\r\n1,77,23.25\r\n0,53,20.45' >"$d/excel.csv"
  printf 'sexn\tweight\tbmi\n0\t58\t22,38\n1\t77\t23,25\n0\t53\t20,45\n' >"$d/tabs.txt"
  local want="0 58 22.38 1 77 23.25 0 53 20.45"
  for f in semi.csv excel.csv; do
    rm -f "$d/out.gvd"
    printf 'file %s\nfile %s\ndialog 510\nprint 1010\npress 1\ncommand 9045\n' "$d/$f" "$d/out" >"$d/s.txt"
    (cd "$d" && "$korwin" -nosplash -script s.txt >w.txt 2>&1)
    status=$?
    local got names
    got=$(od -A n -t f8 -v -w8 -j $((128 + 3 * 268)) "$d/out.gvd" 2>/dev/null | awk '{ printf "%s%g", (NR > 1 ? " " : ""), $1 }')
    names=$(for j in 0 1 2; do dd if="$d/out.gvd" bs=1 skip=$((128 + 268 * j)) count=8 2>/dev/null | tr -d '\0'; echo -n ' '; done)
    if [ $status = 0 ] && [ "$got" = "$want" ] && [ "$names" = "sexn weight bmi " ]; then
      ok "KorWin32 Import Data, $f: sexn, weight, bmi and R's numbers"
    else
      failed "KorWin32 Import Data, $f: status $status" "names: $names" "values: $got" "$(grep -v -e XDG_RUNTIME -e propagateSize "$d/w.txt" | head -3)"
    fi
  done
  rm -f "$d/out.gvd"
  printf 'file %s\nfile %s\ndialog 510\nprint 1010\npress 1\nmessage ok\ncommand 9045\n' "$d/tabs.txt" "$d/out" >"$d/s.txt"
  (cd "$d" && "$korwin" -nosplash -script s.txt >w.txt 2>&1)
  status=$?
  if [ $status = 0 ] && grep -q -F "message: $d/tabs.txt, line 2: field 3: the value \"22,38\" has a decimal comma" "$d/w.txt" &&
     [ ! -e "$d/out.gvd" ]; then
    ok "KorWin32 Import Data, tabs with decimal commas: refused naming the file, the line, the field and the cause"
  else
    failed "KorWin32 Import Data, tabs with decimal commas: status $status" "$(grep message "$d/w.txt")"
  fi
}

pids=()
for rows in galvir_rows korvel_rows nivostat_rows trv_rows korwin_rows; do
  "$rows" >"$work/$rows.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
cat "$work"/*_rows.log
! grep -q '^FAILED' "$work"/*_rows.log
