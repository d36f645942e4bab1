#!/usr/bin/env bash
# Counts the instructions of every bench workload with two sets of optimised programs, BEFORE and
# AFTER, and prints per workload the two counts, AFTER/BEFORE and the exit status of each run.
# The count is callgrind's (valgrind --tool=callgrind): it is the same whatever the load of the
# machine, where a wall time is not. Not a test.
# Usage: bash bench/final_point_cost.sh BEFORE AFTER [WORKLOAD ...]
# BEFORE and AFTER are folders of the programs: an install's bin/ (korvel87, galvir27, nivostat7,
# DesignFit, TRV2S, TRV3S, TRVN, TXK2S) or an optimised build folder
# (cmake -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF). Without WORKLOAD names every workload is
# counted; `--list` prints their names. The data are those of the bench folders, made once and
# used by both programs; a workload whose data need an R package that is not installed is
# skipped, naming the package. Each program makes its own MDM files, not counted.
# KEEP=folder keeps each run's folder (its report and callgrind.out, for callgrind_annotate) and
# the data, which a later run with the same KEEP uses again;
# STUDENTS (default 600) is the number of InstEval students of txk2s_insteval; MDM_RECORDS
# (default 100000) the level-1 records of mdm_build.
# Prints "report same" where the two runs wrote the same report byte for byte but for the lines
# of the date, the time and the time taken, and the share of AFTER's instructions spent in the
# finishing steps (the settling of the final point: `settle`, with an engine's own part of it).
# korvel_mid* are CFAs of 20-40 indicators (50-100 free parameters) at ND=3, 5 and 9: the cost of
# the finish must not grow with the digits asked for.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

workloads=(korvel_cfa korvel_large korvel_twolevel
  korvel_mid24_nd3 korvel_mid24_nd5 korvel_mid24_nd9 korvel_mid30_nd3 korvel_mid30_nd5 korvel_mid30_nd9
  korvel_mid36_nd3 korvel_mid36_nd5 korvel_mid36_nd9
  galvir_imputation galvir_ordinal_fa galvir_patterns galvir_polychoric
  nivostat_igls designfit_glm designfit_large
  trv2s_agq trv2s_laplace trv2s_pql trv2s_reml trv3s_egsingle trvn_hetl1var
  txk2s_crossed txk2s_insteval
  txk2s_panels_males_intercepts txk2s_panels_empluk_intercepts txk2s_panels_sumhes_intercepts
  txk2s_panels_males_slope txk2s_panels_empluk_slope
  mdm_build_trv2s mdm_build_trv3s)

if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${workloads[@]}"
  exit 0
fi
if [[ $# -lt 2 ]]; then
  echo "usage: bash bench/final_point_cost.sh BEFORE AFTER [WORKLOAD ...] (folders of the optimised programs)" >&2
  exit 2
fi
before="$(cd "$1" && pwd)"
after="$(cd "$2" && pwd)"
shift 2
if [[ $# -gt 0 ]]; then
  for w in "$@"; do
    [[ " ${workloads[*]} " == *" $w "* ]] || { echo "no workload $w (--list names them)" >&2; exit 2; }
  done
  workloads=("$@")
fi
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian: apt-get install valgrind)" >&2; exit 1; }

# where a build folder keeps each program
declare -A built=([korvel87]=engines/korvel [galvir27]=engines/galvir [nivostat7]=engines/nivostat
  [DesignFit]=engines/designfit [TRV2S]=trv/trv2s [TRV3S]=trv/trv3 [TRVN]=trv/trvn [TXK2S]=trv/txk2)

# program NAME: the program NAME of the folder $bin
program() {
  local p="$bin/$1"
  [[ -x "$p" ]] || p="$bin/${built[$1]}/$1"
  [[ -x "$p" ]] || { echo "no program $1 in $bin" >&2; return 1; }
  echo "$p"
}
for bin in "$before" "$after"; do
  for name in "${!built[@]}"; do program "$name" >/dev/null || exit 1; done
done

work="$(mktemp -d)"
if [[ -n "${KEEP:-}" ]]; then
  mkdir -p "$KEEP"
  work="$(cd "$KEEP" && pwd)"
else
  trap 'rm -rf "$work"' EXIT
fi

# needs_r PACKAGE ...: fails, naming in ../missing the first package R cannot load
needs_r() {
  command -v Rscript >/dev/null || { echo "R" >../missing; return 1; }
  local p
  for p in "$@"; do
    Rscript -e "suppressMessages(library($p))" >/dev/null 2>&1 || { echo "R package $p" >../missing; return 1; }
  done
}

# count NAME REPORT ARG ...: runs program NAME in the current folder under callgrind; writes its
# instruction count, its exit status and the name of its report
count() {
  local name=$1 report=$2 status=0
  shift 2
  TMP="$PWD" valgrind --tool=callgrind --callgrind-out-file="$PWD/callgrind.out" \
    "$(program "$name")" "$@" </dev/null >run.log 2>valgrind.log || status=$?
  awk '/^(summary|totals):/ { print $2; exit }' callgrind.out >instructions
  # the largest inclusive count of a settling function (an engine's contains the shared one's)
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 callgrind.out 2>/dev/null |
    awk '/::settle\(|::settle[A-Za-z]*Point\(/ { gsub(",", "", $1); if ($1 + 0 > m) m = $1 + 0 }
         END { print m + 0 }' >settled
  echo "$status" >status
  echo "$report" >report
}

# mdm NAME TEMPLATE: makes the MDM file of TEMPLATE with program NAME (not counted)
mdm() {
  TMP="$PWD" "$(program "$1")" -r "$2" </dev/null >make.log 2>&1 || { echo "$1 -r $2 failed" >&2; return 1; }
}

# Each workload: prep_X makes the data in the current folder (printing what is missing when it
# cannot), run_X runs it in a copy of that folder with the programs of $bin.

prep_korvel_cfa() { cp "$root/engines/korvel/tests/testdata/estimation/hs1939.ks8" cfa.ks8; }
run_korvel_cfa() { count korvel87 cfa.out cfa.ks8 cfa.out -NWIN; }

prep_korvel_large() {
  needs_r lavaan
  Rscript "$here/korvel_large/make_data.R" . 1 >/dev/null
}
run_korvel_large() { count korvel87 large.out large.ks8 large.out -NWIN; }

# korvel_mid CASES FACTORS PER ND: a CFA of FACTORS x PER indicators (the first loading of each
# factor fixed) on CASES complete cases, printed with ND decimals
prep_korvel_mid() {
  needs_r lavaan
  Rscript "$here/korvel_large/make_data.R" . 1 "$1" "$2" "$3" >/dev/null
  sed "s/^OU$/OU ND=$4/" large.ks8 >mid.ks8
}
run_korvel_mid() { count korvel87 mid.out mid.ks8 mid.out -NWIN; }
prep_korvel_mid24_nd3() { prep_korvel_mid 50000 4 6 3; }
prep_korvel_mid24_nd5() { prep_korvel_mid 50000 4 6 5; }
prep_korvel_mid24_nd9() { prep_korvel_mid 50000 4 6 9; }
prep_korvel_mid30_nd3() { prep_korvel_mid 100000 6 5 3; }
prep_korvel_mid30_nd5() { prep_korvel_mid 100000 6 5 5; }
prep_korvel_mid30_nd9() { prep_korvel_mid 100000 6 5 9; }
prep_korvel_mid36_nd3() { prep_korvel_mid 10000 6 6 3; }
prep_korvel_mid36_nd5() { prep_korvel_mid 10000 6 6 5; }
prep_korvel_mid36_nd9() { prep_korvel_mid 10000 6 6 9; }
run_korvel_mid24_nd3() { run_korvel_mid; }
run_korvel_mid24_nd5() { run_korvel_mid; }
run_korvel_mid24_nd9() { run_korvel_mid; }
run_korvel_mid30_nd3() { run_korvel_mid; }
run_korvel_mid30_nd5() { run_korvel_mid; }
run_korvel_mid30_nd9() { run_korvel_mid; }
run_korvel_mid36_nd3() { run_korvel_mid; }
run_korvel_mid36_nd5() { run_korvel_mid; }
run_korvel_mid36_nd9() { run_korvel_mid; }

prep_korvel_twolevel() {
  needs_r lavaan
  Rscript "$here/korvel_twolevel/sem.R" . >/dev/null
  python3 "$here/korvel_twolevel/make_gvd.py" demo.txt demo.gvd cluster,y1,y2,y3,y4,w1
  cat >demo.spl <<'SPL'
Demo two-level, between
DA NI=6 NO=2500 NG=2 MA=CM
RA FI=demo.gvd
$CLUSTER cluster
SE
y1 y2 y3 y4 /
MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR
FI LX(1,1)
VA 1 LX(1,1)
OU
Demo two-level, within
DA NI=6 NO=2500 MA=CM
RA FI=demo.gvd
SE
y1 y2 y3 y4 /
MO LX=FU,FR TD=DI,FR PH=SY,FR
FI LX(1,1)
VA 1 LX(1,1)
OU ME=ML
SPL
}
run_korvel_twolevel() { count korvel87 demo.out demo.spl demo.out -NWIN; }

prep_galvir_imputation() {
  python3 "$here/galvir_imputation/make_data.py" data.gvd
  printf '%s\n' "Multiple imputation of 5000 cases, 10 variables, 30 % missing" "SY='data.gvd'" \
    "MC CC=0.00001 IT=200 TC=0" "OU MA=CM IX=4567 RP=20" >job.gv2
}
run_galvir_imputation() { count galvir27 job.out job.gv2 job.out; }

prep_galvir_ordinal_fa() {
  needs_r psych
  Rscript "$here/galvir_ordinal_fa/make_data.R" bfi.raw
  printf '%s\n' "Two-factor NOR model of ten bfi items" "DA NI=10" "LA" "N1 N2 N3 N4 N5 C1 C2 C3 C4 C5" \
    "RA FI=bfi.raw" "OR ALL" "FA NF=2 NO" "OU MA=KM" >job.gv2
}
run_galvir_ordinal_fa() { count galvir27 job.out job.gv2 job.out; }

prep_galvir_patterns() {
  python3 "$here/galvir_polychoric/make_data.py" data.txt 100000 10
  printf '%s\n' "Response patterns of 10 ordinal variables, 100000 cases" "DA NI=10 NO=100000" \
    "RA FI=data.txt" "OR ALL" "OU" >job.gv2
}
run_galvir_patterns() { count galvir27 job.out job.gv2 job.out; }

prep_galvir_polychoric() {
  python3 "$here/galvir_polychoric/make_data.py" data.txt
  printf '%s\n' "Polychoric correlations of 25 ordinal variables, 2800 cases" "DA NI=25 NO=2800 MA=PM" \
    "RA FI=data.txt" "OR ALL" "OU MA=PM" >job.gv2
}
run_galvir_polychoric() { count galvir27 job.out job.gv2 job.out; }

prep_nivostat_igls() {
  needs_r lme4
  Rscript "$here/nivostat_igls/lmer.R" "$PWD" 0 >/dev/null 2>&1
  cat >igls.inp <<'INP'
OPTIONS MAXITER = 100 CONVERGE = 1.0E-6 ;
INFILE = data.dat ;
INPUT = one g x y ;
ID3 = one ; ID2 = g ; RANDOM3 = one ; RANDOM2 = one x ; RANDOM1 = one ;
FIXED = one x ; RESPONSE = y ;
INP
}
run_nivostat_igls() { count nivostat7 igls.out igls.inp igls.out -NWIN; }

prep_designfit_glm() {
  needs_r survey
  Rscript "$here/designfit_glm/make_data.R" . >/dev/null
}
run_designfit_glm() { count DesignFit glm.OUT glm.syn; }

prep_designfit_large() {
  needs_r survey
  Rscript "$here/designfit_large/make_data.R" . 1 >/dev/null
}
run_designfit_large() { count DesignFit large.OUT large.syn; }

prep_trv2s_agq() {
  needs_r geepack
  Rscript "$here/trv2s_agq/export.R" .
  cp "$here/trv2s_agq/ohio.mdmt" .
  cat >agq5.trv <<'TRV'
#random-intercept adaptive quadrature
LEVEL1:RESP=INTRCPT1+AGE
LEVEL2:INTRCPT1=INTRCPT2+SMOKE+RANDOM/
LEVEL2:AGE=INTRCPT2/
NONLIN:BERNOULLI
MACROIT:100
MICROIT:500
STOPMACRO:0.0001
STOPMICRO:0.0000001
AGQ=5:Y
HYPOTH:N
CONSTRAIN:N
HETEROL1VAR:N
LVR:N
RESFIL1:N
RESFIL2:N
LEV1OLS:0
FULLOUTPUT:N
OUTPUT:agq5.out
TITLE:ohio adaptive quadrature
TRV
}
run_trv2s_agq() { mdm TRV2S ohio.mdmt && count TRV2S agq5.out ohio.mdm agq5.trv; }

# contraception: PQL, or Laplace-6 after PQL
contraception() {
  cp "$root/trv/trv2s/tests/testdata/nl_contraception/"{con.mdmt,l1.dat,l2.dat} .
  cat >"$1.trv" <<TRV
#random-intercept $1
LEVEL1:USE=INTRCPT1+URBAN+AGE
LEVEL2:INTRCPT1=INTRCPT2+RANDOM/
LEVEL2:URBAN=INTRCPT2/
LEVEL2:AGE=INTRCPT2/
NONLIN:BERNOULLI
MACROIT:100
MICROIT:500
STOPMACRO:0.000001
STOPMICRO:0.0000001
$2
HYPOTH:N
CONSTRAIN:N
HETEROL1VAR:N
LVR:N
RESFIL1:N
RESFIL2:N
LEV1OLS:0
FULLOUTPUT:N
OUTPUT:$1.out
TITLE:$1 benchmark
TRV
}
prep_trv2s_laplace() { contraception l6 LAPLACE6:Y,100; }
run_trv2s_laplace() { mdm TRV2S con.mdmt && count TRV2S l6.out con.mdm l6.trv; }
prep_trv2s_pql() { contraception pql MLF:Y; }
run_trv2s_pql() { mdm TRV2S con.mdmt && count TRV2S pql.out con.mdm pql.trv; }

prep_trv2s_reml() {
  python3 "$here/trv2s_reml/make_data.py" .
  cat >reml.trv <<'TRV'
#REML fit of a random intercept and slope
NUMIT:1000,N
STOPVAL:0.0000000001
LEVEL1:Y=INTRCPT1+X+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/
LEVEL2:X=INTRCPT2+W+RANDOM/
HYPOTH:n
HETEROL1VAR:N
LVR:N
CONSTRAIN:N
RESFIL1:N
RESFIL2:N
HOMVAR:Y
LEV1OLS:0
FULLOUTPUT:Y
OUTPUT:reml.out
TITLE:REML benchmark
TRV
}
run_trv2s_reml() { mdm TRV2S reml.mdmt && count TRV2S reml.out reml.mdm reml.trv; }

prep_trv3s_egsingle() {
  cp "$root/trv/trv3/tests/testdata/egsingle/"{eg.mdmt,eg1.dat,eg2.dat,eg3.dat} .
  cat >eg.trv <<'TRV'
#egsingle: math on year, random intercept and slope for children and schools
NUMIT:1000,N
STOPVAL:0.0000001
NONLIN:n
LEVEL1:MATH=INTRCPT1+YEAR+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+RANDOM/
LEVEL3:INTRCPT2=INTRCPT3+RANDOM/
LEVEL2:YEAR=INTRCPT2+RANDOM/
LEVEL3:INTRCPT2=INTRCPT3+RANDOM/
RESFIL1:N
RESFIL2:N
RESFIL3:N
HYPOTH:n
CONSTRAIN:N
LVR-BETA:N
TITLE:egsingle benchmark
OUTPUT:eg.out
TRV
}
run_trv3s_egsingle() { mdm TRV3S eg.mdmt && count TRV3S eg.out eg.mdm eg.trv; }

prep_trvn_hetl1var() {
  needs_r stats
  Rscript "$here/trvn_hetl1var/make_data.R"
  cat >sim.mdmt <<'MDMT'
#TRVN MDM CREATION TEMPLATE
rawdattype:ascii
l1fname:l1.dat
l2fname:l2.dat
numl1var:8
numl2var:1
l1format:(A5,1X,F8.3,1X,F1.0,1X,F1.0,1X,F1.0,1X,F1.0,1X,F1.0,1X,F1.0,1X,F1.0)
l2format:(A5,1X,F1.0)
mdmname:sim.mdm
*begin l1vars
Y
TIME
I1
I2
I3
I4
I5
I6
*end l1vars
*begin l2vars
X
*end l2vars
*begin indicvars
I1
I2
I3
I4
I5
I6
*end indicvars
MDMT
  cat >sim.nvq <<'NVQ'
LEVEL1:Y=INTRCPT1+TIME+RANDOM
LEVEL2:INTRCPT1=INTRCPT2+RANDOM
LEVEL2:TIME=INTRCPT2+RANDOM
NUMIT:1000,N
STOPVAL:0.0000001
R_E_MODEL:HETL1VAR
LVR:N
TITLE:simulated
OUTPUT:sim.out
NVQ
}
run_trvn_hetl1var() { mdm TRVN sim.mdmt && count TRVN sim.out sim.mdm sim.nvq; }

prep_txk2s_crossed() {
  python3 "$here/txk2s_crossed/make_data.py" .
  printf '%s\n' "LEVEL1:Y=INTRCPT1+X+RANDOM" "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC" "ROWCOL:X=theta" \
    "NUMIT:1000,N" "STOPVAL:0.0000001" "HYPOTH:N" "RESROW:N" "RESCOL:N" "DEFLECTION:INDEPENDENT" \
    "OUTPUT:crossed.out" "TITLE:crossed benchmark" >crossed.cmd
}
run_txk2s_crossed() { mdm TXK2S crossed.mdmt && count TXK2S crossed.out crossed.mdm crossed.cmd; }

prep_txk2s_insteval() {
  needs_r lme4
  Rscript "$here/txk2s_insteval/export.R" . "${STUDENTS:-600}" >/dev/null
  printf '%s\n' "#Students crossed with lecturers, random intercepts" "NUMIT:1000,N" \
    "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC" "DEFLECTION:INDEPENDENT" \
    "HYPOTH:N" "RESROW:N" "RESCOL:N" "TITLE:InstEval" "OUTPUT:insteval.out" >insteval.cmd
}
run_txk2s_insteval() { mdm TXK2S insteval.mdmt && count TXK2S insteval.out insteval.mdm insteval.cmd; }

# panel DESIGN MODEL: one design of txk2s_panels, all units
panel() {
  needs_r plm
  Rscript "$here/txk2s_panels/export.R" "$1" . >/dev/null
  {
    echo "#Years crossed with the units of a panel"
    echo "NUMIT:1000,N"
    if [[ $2 == slope ]]; then
      printf '%s\n' "LEVEL1:Y=INTRCPT1+X+RANDOM" "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC" "ROWCOL:X=theta+RANDOMC"
    else
      printf '%s\n' "LEVEL1:Y=INTRCPT1+RANDOM" "ROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC"
    fi
    printf '%s\n' "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESROW:N" "RESCOL:N" "TITLE:panel" "OUTPUT:panel.out"
  } >panel.cmd
}
run_panel() { mdm TXK2S panel.mdmt && count TXK2S panel.out panel.mdm panel.cmd; }
prep_txk2s_panels_males_intercepts() { panel males intercepts; }
prep_txk2s_panels_empluk_intercepts() { panel empluk intercepts; }
prep_txk2s_panels_sumhes_intercepts() { panel sumhes intercepts; }
prep_txk2s_panels_males_slope() { panel males slope; }
prep_txk2s_panels_empluk_slope() { panel empluk slope; }
run_txk2s_panels_males_intercepts() { run_panel; }
run_txk2s_panels_empluk_intercepts() { run_panel; }
run_txk2s_panels_sumhes_intercepts() { run_panel; }
run_txk2s_panels_males_slope() { run_panel; }
run_txk2s_panels_empluk_slope() { run_panel; }

prep_mdm_build_trv2s() { python3 "$here/mdm_build/make_data.py" . "${MDM_RECORDS:-100000}"; }
run_mdm_build_trv2s() { count TRV2S - -r two.mdmt; }
prep_mdm_build_trv3s() { prep_mdm_build_trv2s; }
run_mdm_build_trv3s() { count TRV3S - -r three.mdmt; }

# dated FILE: FILE without the lines of the run's date and time and the time it took
dated() { grep -viE '^[ |]*(date|time)( of analysis)? *:|time used|cpu time|cpu seconds' "$1" || true; }

# grouped digits
digits() { printf '%s' "$1" | rev | sed 's/[0-9]\{3\}/&,/g; s/,$//' | rev; }

printf '%-32s %16s %16s %8s %8s  %s\n' workload before after ratio settle "status, report"
above=()
for w in "${workloads[@]}"; do
  dir="$work/$w"
  made="STUDENTS=${STUDENTS:-600} MDM_RECORDS=${MDM_RECORDS:-100000}"
  status=0
  if [[ -f "$dir/made" && $(cat "$dir/made") == "$made" ]]; then
    rm -rf "$dir/before" "$dir/after"  # the data of an earlier run kept in KEEP
  else
    rm -rf "$dir"
    mkdir -p "$dir/data"
    set +e  # a command of prep that fails ends it (errexit is off inside an || list)
    (set -e; cd "$dir/data"; "prep_$w") >"$dir/prep.log" 2>&1
    status=$?
    set -e
    if [[ $status == 0 ]]; then echo "$made" >"$dir/made"; fi
  fi
  if [[ $status != 0 ]]; then
    if [[ -s "$dir/missing" ]]; then
      printf '%-32s skipped: needs %s\n' "$w" "$(cat "$dir/missing")"
    else
      printf '%-32s skipped: its data could not be made (%s/prep.log)\n' "$w" "$dir"
    fi
    continue
  fi
  for side in before after; do
    cp -r "$dir/data" "$dir/$side"
    if [[ $side == before ]]; then bin=$before; else bin=$after; fi
    (cd "$dir/$side" && "run_$w" 2>"$dir/$side/setup.log") &
  done
  wait || true
  b=$(cat "$dir/before/instructions" 2>/dev/null || true)
  a=$(cat "$dir/after/instructions" 2>/dev/null || true)
  if [[ -z "$b" || -z "$a" ]]; then
    printf '%-32s not counted (see %s/*/setup.log)\n' "$w" "$dir"
    continue
  fi
  report=$(cat "$dir/after/report")
  same=""
  if [[ $report != - ]]; then
    if [[ ! -f "$dir/before/$report" || ! -f "$dir/after/$report" ]]; then
      same=", no report"
    elif cmp -s <(dated "$dir/before/$report") <(dated "$dir/after/$report"); then
      same=", report same"
    else
      same=", report differs"
    fi
  fi
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
  share=$(awk -v s="$(cat "$dir/after/settled" 2>/dev/null || echo 0)" -v a="$a" 'BEGIN { printf "%.1f%%", 100 * s / a }')
  printf '%-32s %16s %16s %8s %8s  %s\n' "$w" "$(digits "$b")" "$(digits "$a")" "$ratio" "$share" \
    "$(cat "$dir/before/status") $(cat "$dir/after/status")$same"
  if awk -v r="$ratio" 'BEGIN { exit !(r > 1.05) }'; then above+=("$w"); fi
done
if [[ ${#above[@]} -gt 0 ]]; then
  echo "more than 5 % above: ${above[*]}"
else
  echo "none more than 5 % above"
fi
if [[ -n "${KEEP:-}" ]]; then echo "runs kept in $work (callgrind_annotate WORKLOAD/after/callgrind.out)"; fi
