#!/usr/bin/env bash
# Times TRVN on 2000 simulated persons x 6 occasions with missing records
# (make_data.R): the unrestricted model, then homogeneous and heterogeneous
# level-1 variance (HETL1VAR), by ML in process without the pause before the
# end, against nlme::lme(..., weights = varIdent(...), method = "ML") plus the
# unrestricted nlme::gls in the same R run. Not a test.
# Usage: bench/trvn_hetl1var/run.sh [build folder of an optimised build]
# Without an argument it builds the optimised libraries in build-bench/ first. With
# BENCH_CPU set (a processor list such as 2) both programs run pinned to those processors.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/../program.sh"
build="$(bench_build TRVN "${1:-}")"
pin=()
if [[ -n "${BENCH_CPU:-}" ]]; then pin=(taskset -c "$BENCH_CPU"); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
libs=("$build/trv/trvn/libtrvn_lib.a" "$build/trv/core/libtrv_core.a" "$build/engines/shared/libengines_shared.a")
g++ -std=c++20 -O2 -I"$root/trv/trvn" -I"$root/trv/core" -I"$root/trv" -I"$root/engines" \
  "$here/fit_in_process.cpp" "${libs[@]}" -lreadstat -o "$work/fit_in_process"
cd "$work"
Rscript "$here/make_data.R"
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
(TMP="$work" "$build/trv/trvn/TRVN" -r sim.mdmt </dev/null >make.log 2>&1)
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
TMP="$work" "${pin[@]}" ./fit_in_process 1 sim.mdm sim.nvq >/dev/null  # warm-up
TMP="$work" "${pin[@]}" ./fit_in_process 5 sim.mdm sim.nvq | tee trvn.txt
"${pin[@]}" Rscript -e '
suppressMessages(library(nlme))
d <- read.csv("long.csv")
ctl <- lmeControl(maxIter = 500, msMaxIter = 500, niterEM = 100)
fit <- function() {
  gls(y ~ time, data = d, correlation = corSymm(form = ~ occ | id), weights = varIdent(form = ~ 1 | occ), method = "ML")
  lme(y ~ time, random = ~ time | id, data = d, method = "ML", control = ctl)
  lme(y ~ time, random = ~ time | id, weights = varIdent(form = ~ 1 | occ), data = d, method = "ML", control = ctl)
}
invisible(fit())
t <- replicate(3, system.time(fit())[["elapsed"]])
cat(sprintf("nlme: %.3f s (median of 3 runs)\n", median(t)))' | tee nlme.txt
trvn=$(awk '/^TRVN:/ { print $2 }' trvn.txt)
nlme=$(awk '/^nlme:/ { print $2 }' nlme.txt)
awk -v t="$trvn" -v l="$nlme" 'BEGIN { printf "nlme / TRVN: %.1f\n", l / t }'
grep -E "Deviance" sim.out
