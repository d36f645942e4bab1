#!/usr/bin/env python3
"""Writes cells.dat, rows.dat, cols.dat and crossed.mdmt into the folder given (default: here):
2000 rows by 100 columns, 20 cells per row (40000 in all), from
Y = 5 + 0.5 X + b_row + c_col + e with Var(b) = 1, Var(c) = 0.5, Var(e) = 2; fixed seed."""
import os, random, sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
rng = random.Random(2000)
rows, cols, per_row = 2000, 100, 20
b = [rng.gauss(0, 1.0) for _ in range(rows)]
c = [rng.gauss(0, 0.5 ** 0.5) for _ in range(cols)]
with open(os.path.join(out, "cells.dat"), "w") as f:
    for j in range(rows):
        for k in sorted(rng.sample(range(cols), per_row)):
            x = rng.gauss(0, 1)
            y = 5 + 0.5 * x + b[j] + c[k] + rng.gauss(0, 2 ** 0.5)
            f.write("R%04d C%03d %9.4f %9.4f\n" % (j + 1, k + 1, x, y))
with open(os.path.join(out, "rows.dat"), "w") as f:
    for j in range(rows):
        f.write("R%04d %4d\n" % (j + 1, j + 1))
with open(os.path.join(out, "cols.dat"), "w") as f:
    for k in range(cols):
        f.write("C%03d %4d\n" % (k + 1, k + 1))
with open(os.path.join(out, "crossed.mdmt"), "w") as f:
    f.write("#TXK2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:cells.dat\nrowfname:rows.dat\ncolfname:cols.dat\n"
            "numl1var:2\nnumrowvar:1\nnumcolvar:1\nl1format:(A5,1X,A4,1X,2F10.4)\nrowformat:(A5,1X,F4.0)\n"
            "colformat:(A4,1X,F4.0)\nl1missing:n\ntimeofdeletion:now\nmdmname:crossed.mdm\n"
            "*begin l1vars\nX\nY\n*end l1vars\n*begin rowvars\nROWNO\n*end rowvars\n*begin colvars\nCOLNO\n*end colvars\n")
