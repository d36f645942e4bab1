#!/bin/sh
# Makes the SPSS system files of the system-file tests with pspp (Debian package "pspp").
# The expected values in sysfile_test.cpp are the data lines below.
set -e
cd "$(dirname "$0")"
command -v pspp >/dev/null || { echo "pspp is not installed (apt-get install -y pspp)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/make.sps" <<'SPS'
* numbers.sav (bytecode compressed) and numbers_raw.sav (uncompressed): bytecodes 101, 99,
* 251 and 1 give 1, -1, 151 and -99; 2.5 and 1000.25 are stored after their control block;
* the "." is system-missing. A variable label, value labels and a document are skipped.
DATA LIST LIST /A B C.
BEGIN DATA
1 2.5 3
-1 151 1000.25
4 . 6
0 -99 7
5 8 9
END DATA.
VARIABLE LABELS A 'first variable'.
VALUE LABELS A 1 'one' 4 'four'.
DOCUMENT a test file.
SAVE OUTFILE='numbers.sav' /COMPRESSED.
SAVE OUTFILE='numbers_raw.sav' /UNCOMPRESSED.

* names.sav: long names; LongNameOne and LongNameTwo share their first 8 characters; Town is a
* string of 12 characters (two value slots, the second a continuation without a name).
DATA LIST LIST /Education (F8.0) Income (F8.0) LongNameOne (F8.0) LongNameTwo (F8.0) Town (A12) x (F8.0).
BEGIN DATA
12 3500 1 2 'Springfield' 7
16 . 3 4 '' 8
END DATA.
SAVE OUTFILE='names.sav' /COMPRESSED.

* matrix.sav: an SPSS matrix data file (first variable ROWTYPE_).
DATA LIST LIST /ROWTYPE_ (A8) V1 V2.
BEGIN DATA
N 5 5
END DATA.
SAVE OUTFILE='matrix.sav'.
SPS
pspp "$work/make.sps" > "$work/log.txt"
