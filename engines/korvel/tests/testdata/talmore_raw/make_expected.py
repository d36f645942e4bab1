#!/usr/bin/env python3
"""Independent reference values of the raw-data fixture (plain Python, no packages): the means
(divisor N) and the covariance matrix (divisor N - 1) of the cases of raw.spl, and the sample
size N that the system data file stores. Writes expected.txt."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))

lines = open(os.path.join(HERE, "raw.spl")).read().splitlines()
start = lines.index("Raw Data") + 1
cases = []
for line in lines[start:]:
    fields = [f for f in re.split(r"[ ,]+", line.strip()) if f]
    try:
        cases.append([float(f) for f in fields])
    except ValueError:
        break
n = len(cases)
p = len(cases[0])
means = [sum(c[i] for c in cases) / n for i in range(p)]
cov = [[sum((c[i] - means[i]) * (c[j] - means[j]) for c in cases) / (n - 1) for j in range(p)]
       for i in range(p)]
with open(os.path.join(HERE, "expected.txt"), "w") as out:
    out.write("N %d\n" % n)
    out.write("means " + " ".join("%.12g" % m for m in means) + "\n")
    out.write("moments " + " ".join("%.12g" % cov[i][j] for i in range(p) for j in range(i + 1)) + "\n")
