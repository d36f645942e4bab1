#!/usr/bin/env python3
"""Writes data.txt: 2800 cases of 25 ordinal variables with 6 categories each, cut from a
one-factor normal model (loadings 0.4 to 0.8) at the same five thresholds; fixed seed.
Usage: make_data.py [file [cases [variables]]] (defaults data.txt, 2800, 25)."""
import math, random, sys

path = sys.argv[1] if len(sys.argv) > 1 else "data.txt"
cases = int(sys.argv[2]) if len(sys.argv) > 2 else 2800
nvar = int(sys.argv[3]) if len(sys.argv) > 3 else 25
rng = random.Random(cases)
cuts = (-1.5, -0.7, 0.0, 0.6, 1.3)
loadings = [0.4 + 0.4 * v / (nvar - 1) for v in range(nvar)]
out = open(path, "w")
for _ in range(cases):
    f = rng.gauss(0.0, 1.0)
    row = []
    for lam in loadings:
        z = lam * f + math.sqrt(1 - lam * lam) * rng.gauss(0.0, 1.0)
        row.append(str(1 + sum(z > c for c in cuts)))
    out.write(" ".join(row) + "\n")
