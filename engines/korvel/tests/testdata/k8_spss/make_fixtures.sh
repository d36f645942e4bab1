#!/bin/sh
# Makes the SPSS system files of the SPSS input tests (spss_test.cpp) with pspp (Debian package
# "pspp"), then the expected moments with expected.py, which decodes raw.sav with ReadStat
# (Debian package "readstat").
set -e
cd "$(dirname "$0")"
command -v pspp >/dev/null || { echo "pspp is not installed (apt-get install -y pspp)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/make.sps" <<'SPS'
* raw.sav (bytecode compressed) and raw_plain.sav (uncompressed): three numeric variables, one
* of them with a long name, and a string of 12 characters (two elements of a case). Case 2 has
* the user-missing value 99 of X2, case 3 a system-missing value, case 8 a value in the missing
* range of Height_cm: six complete cases remain.
DATA LIST LIST /X1 X2 Height_cm (F8.2) Town (A12).
BEGIN DATA
1.5 2 3 'Springfield'
2.5 99 4 'Shelbyville'
3.25 4 . 'Ogdenville'
4 5.5 6.75 ''
5 3 2 'Capital City'
6.5 1.25 9 'x'
7 8 1 'North Haverbrook'
8 -3 -5 'Cypress Creek'
10.125 7 2.5 'Brockway'
END DATA.
MISSING VALUES X2 (99) /Height_cm (LOWEST THRU -1).
VARIABLE LABELS X1 'the first variable'.
SAVE OUTFILE='raw.sav' /COMPRESSED.
SAVE OUTFILE='raw_plain.sav' /UNCOMPRESSED.

* corr.sav: a correlation matrix file with N, MEAN and STDDEV rows; the N row differs.
MATRIX DATA VARIABLES=ROWTYPE_ V1 V2 V3.
BEGIN DATA
N 200 200 195
MEAN 1.5 2.5 3.5
STDDEV 1 2 3
CORR 1
CORR .5 1
CORR .3 .4 1
END DATA.
SAVE OUTFILE='corr.sav' /COMPRESSED.

* cov.sav: a covariance matrix file (uncompressed) whose STDDEV row comes first.
MATRIX DATA VARIABLES=ROWTYPE_ A B C.
BEGIN DATA
STDDEV 2 1.5 3
N 150 150 150
MEAN 10 20 -30.5
COV 4
COV 1 2.25
COV 0.5 -0.75 9
END DATA.
SAVE OUTFILE='cov.sav' /UNCOMPRESSED.
SPS
pspp "$work/make.sps" > "$work/log.txt"
python3 expected.py > expected.txt
