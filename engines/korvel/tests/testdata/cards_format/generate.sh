#!/bin/sh
# Regenerates expected.txt with gfortran from reference.f90 (run in this folder).
set -e
tmp=$(mktemp -d)
gfortran -o "$tmp/reference" reference.f90
"$tmp/reference" > expected.txt
rm -rf "$tmp"
