#!/usr/bin/env python3
"""Starting values of the sleepstudy model Reaction ~ Days + (Days | Subject),
computed from textbook formulas with exact 2 x 2 algebra (no project code):
sigma0^2 = pooled within-subject OLS residual variance; D = dispersion of the
subject OLS lines about the pooled least-squares line / (J - 1);
V = sigma0^2 / J * sum (X_j'X_j)^-1; Tau0 = D - V.  Writes start_values.txt."""
import csv
import os
from fractions import Fraction as Fr

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "sleepstudy.csv"))))
units = {}
for r in rows:
    units.setdefault(r["Subject"], []).append((Fr(r["Days"]), Fr(r["Reaction"])))


def inv2(a):
    det = a[0][0] * a[1][1] - a[0][1] * a[1][0]
    return [[a[1][1] / det, -a[0][1] / det], [-a[1][0] / det, a[0][0] / det]]


def xtx(cases):
    n = len(cases)
    sx = sum(x for x, _ in cases)
    sxx = sum(x * x for x, _ in cases)
    return [[Fr(n), sx], [sx, sxx]]


def xty(cases):
    return [sum(y for _, y in cases), sum(x * y for x, y in cases)]


def mv(a, v):
    return [a[0][0] * v[0] + a[0][1] * v[1], a[1][0] * v[0] + a[1][1] * v[1]]


allc = [c for cs in units.values() for c in cs]
gamma = mv(inv2(xtx(allc)), xty(allc))
J = len(units)
N = len(allc)
rss = Fr(0)
sv = [[Fr(0)] * 2 for _ in range(2)]
d = [[Fr(0)] * 2 for _ in range(2)]
for cs in units.values():
    inv = inv2(xtx(cs))
    b = mv(inv, xty(cs))
    rss += sum((y - b[0] - b[1] * x) ** 2 for x, y in cs)
    u = [b[0] - gamma[0], b[1] - gamma[1]]
    for i in range(2):
        for k in range(2):
            sv[i][k] += inv[i][k]
            d[i][k] += u[i] * u[k]
s2 = rss / (N - 2 * J)
with open(os.path.join(here, "start_values.txt"), "w") as f:
    f.write("sigma0 %.12g\n" % float(s2))
    for i in range(2):
        for k in range(2):
            dv = d[i][k] / (J - 1)
            vv = s2 / J * sv[i][k]
            f.write("dbar%d%d %.12g\n" % (i, k, float(dv)))
            f.write("vbar%d%d %.12g\n" % (i, k, float(vv)))
            f.write("tau0%d%d %.12g\n" % (i, k, float(dv - vv)))
