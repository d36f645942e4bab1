#!/usr/bin/env python3
"""Listwise means and covariances (divisor n - 1) of the numeric variables of raw.sav.

The file is decoded by ReadStat's command-line tool (not by our reader); the user-missing
values are those that make_fixtures.sh declares: 99 for X2, LOWEST THRU -1 for Height_cm.
Prints the number of complete cases, the means and the packed lower triangle by rows.
"""
import csv
import os
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "raw.csv")
    subprocess.run(["readstat", os.path.join(here, "raw.sav"), out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))

names = ["X1", "X2", "Height_cm"]
cases = []
for r in rows:
    if any(r[n] == "" for n in names):
        continue
    x = [float(r[n]) for n in names]
    if x[1] == 99 or x[2] <= -1:
        continue
    cases.append(x)

n = len(cases)
p = len(names)
means = [sum(c[i] for c in cases) / n for i in range(p)]
print("cases", n)
print("means", " ".join(repr(m) for m in means))
tri = []
for i in range(p):
    for j in range(i + 1):
        tri.append(sum((c[i] - means[i]) * (c[j] - means[j]) for c in cases) / (n - 1))
print("covariances", " ".join(repr(v) for v in tri))
