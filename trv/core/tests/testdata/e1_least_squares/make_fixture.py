#!/usr/bin/env python3
"""Two-level test data and independent least-squares references.

Writes data.txt (one line per level-1 case: unit, w, x, y, wt) and
expected.txt (name value).  The references are computed here with mpmath at
50 digits from the textbook formulas: pooled OLS of y on (1, w, x, w*x),
weighted least squares, the cluster-robust (HC0) standard errors, REML and
ML log-likelihoods written out in full,
and one separate OLS of y on (1, x) within each unit.
"""
import math
import os
from mpmath import mp, matrix, mpf, log, pi, sqrt, det

mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))

# Deterministic pseudo-random numbers (a small LCG, uniform on (0, 1)).
state = 12345


def uniform():
    global state
    state = (state * 1103515245 + 12345) % (2 ** 31)
    return (state + 0.5) / 2 ** 31


def normal():
    u1, u2 = uniform(), uniform()
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


sizes = [5, 7, 4, 9, 6, 8, 1, 6]
rows = []
for j, n in enumerate(sizes):
    w = round(normal(), 3)
    u0, u1 = 0.8 * normal(), 0.3 * normal()
    for _ in range(n):
        x = round(2.0 * normal() + 1.0, 3)
        y = round(2.0 + 0.5 * w + (1.0 + 0.3 * w) * x + u0 + u1 * x + normal(), 3)
        wt = round(0.5 + 2.0 * uniform(), 3)
        rows.append((j, w, x, y, wt))

with open(os.path.join(HERE, "data.txt"), "w") as f:
    for j, w, x, y, wt in rows:
        f.write(f"{j} {w:.3f} {x:.3f} {y:.3f} {wt:.3f}\n")

out = []


def put(name, value):
    out.append(f"{name} {mp.nstr(value, 17)}")


def solve_ls(Z, y, v=None):
    n, p = len(Z), len(Z[0])
    v = v or [mpf(1)] * n
    A = matrix(p, p)
    b = matrix(p, 1)
    for i in range(n):
        for a in range(p):
            b[a] += v[i] * Z[i][a] * y[i]
            for c in range(p):
                A[a, c] += v[i] * Z[i][a] * Z[i][c]
    Ainv = A ** -1
    g = Ainv * b
    rss = sum(v[i] * (y[i] - sum(Z[i][a] * g[a] for a in range(p))) ** 2 for i in range(n))
    return A, Ainv, g, rss


Z = [[mpf(1), mpf(w), mpf(x), mpf(w) * mpf(x)] for _, w, x, _, _ in rows]
y = [mpf(r[3]) for r in rows]
N, g = len(rows), 4
A, Ainv, gam, rss = solve_ls(Z, y)
s2_reml = rss / (N - g)
s2_ml = rss / N
put("N", N)
for k in range(g):
    put(f"gamma{k}", gam[k])
    put(f"se_reml{k}", sqrt(s2_reml * Ainv[k, k]))
    put(f"se_ml{k}", sqrt(s2_ml * Ainv[k, k]))
put("sigma2_reml", s2_reml)
put("sigma2_ml", s2_ml)
# Restricted likelihood of the linear model at its maximum (sigma^2 = RSS/(N-g)).
put("ll_reml", -(N - g) / mpf(2) * log(2 * pi * s2_reml) - rss / (2 * s2_reml) - log(det(A)) / 2)
# Full likelihood at its maximum (sigma^2 = RSS/N).
put("ll_ml", -N / mpf(2) * log(2 * pi * s2_ml) - rss / (2 * s2_ml))

# Cluster-robust (HC0, no small-sample factor) covariance of the OLS fit:
# A^-1 (sum over units of Z_j' e_j e_j' Z_j) A^-1.
meat = matrix(g, g)
for j in sorted(set(r[0] for r in rows)):
    s = matrix(g, 1)
    for i, r in enumerate(rows):
        if r[0] != j:
            continue
        e = y[i] - sum(Z[i][a] * gam[a] for a in range(g))
        for a in range(g):
            s[a] += Z[i][a] * e
    meat += s * s.T
robust = Ainv * meat * Ainv
for k in range(g):
    put(f"robust_se{k}", sqrt(robust[k, k]))

# Weighted least squares, weights normalised so that the mean over units of
# the unit-mean weight is 1.
units = sorted(set(r[0] for r in rows))
unit_mean = {j: sum(mpf(r[4]) for r in rows if r[0] == j) / sum(1 for r in rows if r[0] == j) for j in units}
scale = sum(unit_mean.values()) / len(units)
v = [mpf(r[4]) / scale for r in rows]
Aw, Awinv, gw, rssw = solve_ls(Z, y, v)
for k in range(g):
    put(f"wls_gamma{k}", gw[k])
put("wls_sigma2", rssw / (N - g))

# Separate OLS of y on (1, x) within each unit with at least two cases.
for j in units:
    Zj = [[mpf(1), mpf(r[2])] for r in rows if r[0] == j]
    yj = [mpf(r[3]) for r in rows if r[0] == j]
    if len(Zj) < 2:
        continue
    _, _, bj, _ = solve_ls(Zj, yj)
    put(f"ols{j}_0", bj[0])
    put(f"ols{j}_1", bj[1])


with open(os.path.join(HERE, "expected.txt"), "w") as f:
    f.write("\n".join(out) + "\n")
