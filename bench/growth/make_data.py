#!/usr/bin/env python3
"""Writes the raw data of the growth table: CASES cases of six continuous variables (one factor,
loadings 0.5 to 0.8, four decimals) and three ordinal ones (five categories cut from the same
factor), free format; with a missing rate above 0, each value is -9 with that probability.
Fixed seed (the number of cases), plain python.
Usage: make_data.py FILE CASES [MISSING-RATE]"""
import math, random, sys

path, cases = sys.argv[1], int(sys.argv[2])
rate = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
rng = random.Random(cases)
gauss = rng.gauss
loadings = [0.5 + 0.06 * v for v in range(9)]
rest = [math.sqrt(1 - l * l) for l in loadings]
cuts = (-1.2, -0.4, 0.3, 1.0)
with open(path, "w") as out:
    lines = []
    for _ in range(cases):
        f = gauss(0.0, 1.0)
        row = []
        for v in range(9):
            z = loadings[v] * f + rest[v] * gauss(0.0, 1.0)
            if rate > 0.0 and rng.random() < rate:
                row.append("-9")
            elif v < 6:
                row.append("%.4f" % (10.0 + 2.0 * z))
            else:
                row.append(str(1 + sum(z > c for c in cuts)))
        lines.append(" ".join(row))
        if len(lines) == 10000:
            out.write("\n".join(lines) + "\n")
            lines = []
    if lines:
        out.write("\n".join(lines) + "\n")
