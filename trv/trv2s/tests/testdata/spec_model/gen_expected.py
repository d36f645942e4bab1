#!/usr/bin/env python3
"""Expected values of the exploratory table for the MDM made from ../mdm_sim.

The outcome is Y; the rows are MEANS, X and OUTCOME.  For each row the mean
coefficient is the case-weighted mean of the per-unit values: the unit means
of Y, and the per-unit OLS slopes of Y on X and on OUTCOME (a unit where the
predictor does not vary has no slope and is left out).  Slopes come from
statistics.linear_regression, independently of the engine.
Writes expected_explore.txt: label, mean coefficient, number of units.
"""
import os
import statistics as st
from collections import OrderedDict

here = os.path.dirname(os.path.abspath(__file__))
units = OrderedDict()
with open(os.path.join(here, "..", "mdm_sim", "sim1.dat")) as f:
    for line in f:
        gid = line[0:4]
        y, x, o = float(line[6:16]), float(line[16:26]), float(line[26:29])
        units.setdefault(gid, []).append((y, x, o))

rows = []
n = [len(u) for u in units.values()]
means = [st.fmean(r[0] for r in u) for u in units.values()]
rows.append(("MEANS", sum(a * b for a, b in zip(n, means)) / sum(n), len(means)))
for label, k in (("X", 1), ("OUTCOME", 2)):
    num = den = 0.0
    count = 0
    for u in units.values():
        xs = [r[k] for r in u]
        if len(set(xs)) < 2:
            continue
        slope, _ = st.linear_regression(xs, [r[0] for r in u])
        num += len(u) * slope
        den += len(u)
        count += 1
    rows.append((label, num / den, count))

with open(os.path.join(here, "expected_explore.txt"), "w") as f:
    f.write("# row label, case-weighted mean of the per-unit values, units with a value\n")
    for label, m, count in rows:
        f.write("%s %.10f %d\n" % (label, m, count))
