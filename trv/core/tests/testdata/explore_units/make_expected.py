#!/usr/bin/env python3
"""Expected values of the univariate exploratory table for units.txt.

Independent of the engine: per-unit slopes and residuals come from
statistics.linear_regression, variances from statistics.variance.
Rows: MEANS, then X and Z (the level-1 variables other than the outcome Y).
Per row, over the units that keep a coefficient:
  mean coefficient  sum(n_j b_j) / sum(n_j)
  residual variance pooled residual sum of squares / (sum(n_j) - units)
                    (MEANS: pooled within-unit sum of squares of Y)
  sampling variance mean(1/Sxx_j) * residual variance (MEANS: mean(1/n_j))
  variance estimate variance of b_j across units - sampling variance
  reliability       estimate / (estimate + sampling variance)
  chi-squared       sum((b_j - mean)^2 * Sxx_j) / residual variance (MEANS: n_j)
A unit whose outcome is constant is dropped from every row; a unit whose
predictor is constant, or whose predictor variance is below 1e-6 of the
average within-unit variance, is dropped from that row.
"""
import os
import statistics as st

here = os.path.dirname(os.path.abspath(__file__))
units = []
with open(os.path.join(here, "units.txt")) as f:
    lines = [l for l in f.read().splitlines() if l and not l.startswith("#")]
i = 0
while i < len(lines):
    n = int(lines[i])
    rows = [[float(v) for v in lines[i + 1 + r].split()] for r in range(n)]
    units.append(rows)
    i += 1 + n

J = len(units)
p = 3
deleted = [len(set(r[0] for r in u)) == 1 for u in units]


def ss(values):
    m = st.fmean(values)
    return sum((v - m) ** 2 for v in values)


out = []
# MEANS row
kept = [u for u, d in zip(units, deleted) if not d]
b = [st.fmean(r[0] for r in u) for u in kept]
n = [len(u) for u in kept]
cases = sum(n)
m1 = sum(nj * bj for nj, bj in zip(n, b)) / cases
v = sum(ss([r[0] for r in u]) for u in kept) / (cases - len(kept))
u_ = st.fmean([1.0 / nj for nj in n]) * v
t = st.variance(b) - u_
chi = sum((bj - m1) ** 2 * nj for bj, nj in zip(b, n)) / v
out.append((m1, t, t / (t + u_), chi, len(kept)))

# Predictor rows
mbar = {}
for k in (1, 2):
    mbar[k] = sum(ss([r[k] for r in u]) for u, d in zip(units, deleted) if not d) / J
for k in (1, 2):
    bs, ns, sxxs, res = [], [], [], []
    for u, d in zip(units, deleted):
        if d:
            continue
        x = [r[k] for r in u]
        y = [r[0] for r in u]
        sxx = ss(x)
        if sxx == 0.0 or (sxx / (len(u) - 1)) / mbar[k] < 1e-6:
            continue
        slope, intercept = st.linear_regression(x, y)
        bs.append(slope)
        ns.append(len(u))
        sxxs.append(sxx)
        res.append(sum((yi - intercept - slope * xi) ** 2 for xi, yi in zip(x, y)))
    cases = sum(ns)
    m1 = sum(nj * bj for nj, bj in zip(ns, bs)) / cases
    v = sum(res) / (cases - len(bs))
    u_ = st.fmean([1.0 / s for s in sxxs]) * v
    t = st.variance(bs) - u_
    chi = sum((bj - m1) ** 2 * s for bj, s in zip(bs, sxxs)) / v
    out.append((m1, t, t / (t + u_), chi, len(bs)))

with open(os.path.join(here, "expected.txt"), "w") as f:
    f.write("# row: mean coefficient, variance estimate, reliability, chi-squared, units\n")
    for row in out:
        f.write("%.12g %.12g %.12g %.12g %d\n" % row)
    f.write("# deleted units\n%d\n" % sum(deleted))
