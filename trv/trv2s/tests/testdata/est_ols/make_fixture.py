#!/usr/bin/env python3
"""Writes the least-squares fixture: two-level data (l1.dat: ID, Y, X;
l2.dat: ID, W), the MDM creation template, and expected.txt with the values
of an independent computation in plain Python:

- ordinary least squares of Y on 1, W, X and W*X: coefficients, standard
  errors sqrt(s2 * diag((Z'Z)^-1)), s2 = RSS / (N - 4) (REML) or RSS / N (ML),
  the restricted and the full log-likelihood at those variances;
- the cluster (unit) sandwich covariance (Z'Z)^-1 [sum_j Z_j'e_j e_j'Z_j] (Z'Z)^-1
  with no small-sample factor, and the Wald chi-square of the contrast on W;
- per unit, the least-squares fit of Y on 1 and X within the unit.
"""
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240614)

units = []
for j in range(12):
    w = round(rng.uniform(-2.0, 2.0), 3)
    n = rng.randint(4, 10)
    u0, u1 = rng.gauss(0, 0.8), rng.gauss(0, 0.3)
    cases = []
    for _ in range(n):
        x = round(rng.uniform(-3.0, 3.0), 3)
        y = round(2.0 + 0.7 * w + (0.5 - 0.25 * w + u1) * x + u0 + rng.gauss(0, 1.0), 3)
        cases.append((y, x))
    units.append(("U%02d" % (j + 1), w, cases))

with open(os.path.join(here, "l1.dat"), "w") as f:
    for gid, _, cases in units:
        for y, x in cases:
            f.write("%-4s%9.3f%9.3f\n" % (gid, y, x))
with open(os.path.join(here, "l2.dat"), "w") as f:
    for gid, w, _ in units:
        f.write("%-4s%9.3f\n" % (gid, w))
with open(os.path.join(here, "est.mdmt"), "w") as f:
    f.write("#TRV2 MDM CREATION TEMPLATE\nrawdattype:ascii\nvknown:n\ngrowthmodel:n\nnuml1var:2\nnuml2var:1\n"
            "l1fname:l1.dat\nl2fname:l2.dat\nl1format:(A4,2F9.3)\nl2format:(A4,F9.3)\nl1missing:n\n"
            "timeofdeletion:now\nmdmname:est.mdm\n*begin l1vars\ny\nx\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n")


def inverse(a):
    n = len(a)
    m = [row[:] + [1.0 if i == k else 0.0 for k in range(n)] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        m[c] = [v / piv for v in m[c]]
        for r in range(n):
            if r != c:
                f = m[r][c]
                m[r] = [a_ - f * b_ for a_, b_ in zip(m[r], m[c])]
    return [row[n:] for row in m]


def det(a):
    a = [row[:] for row in a]
    n, d = len(a), 1.0
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        if p != c:
            a[c], a[p] = a[p], a[c]
            d = -d
        d *= a[c][c]
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            a[r] = [x - f * y for x, y in zip(a[r], a[c])]
    return d


def mat_vec(a, v):
    return [sum(x * y for x, y in zip(row, v)) for row in a]


def cross(rows, ys=None):
    k = len(rows[0])
    zz = [[sum(r[i] * r[l] for r in rows) for l in range(k)] for i in range(k)]
    zy = [sum(r[i] * y for r, y in zip(rows, ys)) for i in range(k)] if ys is not None else None
    return zz, zy


# Pooled least squares.
rows, ys, unit_of = [], [], []
for j, (_, w, cases) in enumerate(units):
    for y, x in cases:
        rows.append([1.0, w, x, w * x])
        ys.append(y)
        unit_of.append(j)
N, g = len(ys), 4
zz, zy = cross(rows, ys)
zz_inv = inverse(zz)
beta = mat_vec(zz_inv, zy)
resid = [y - sum(b * z for b, z in zip(beta, r)) for r, y in zip(rows, ys)]
rss = sum(e * e for e in resid)
out = {}
for label, s2 in (("reml", rss / (N - g)), ("ml", rss / N)):
    out[label + "_sigma2"] = s2
    for k in range(g):
        out["%s_se%d" % (label, k)] = math.sqrt(s2 * zz_inv[k][k])
out["reml_loglik"] = -0.5 * ((N - g) * math.log(2 * math.pi * out["reml_sigma2"]) + math.log(det(zz))
                             + rss / out["reml_sigma2"])
out["ml_loglik"] = -0.5 * (N * math.log(2 * math.pi * out["ml_sigma2"]) + rss / out["ml_sigma2"])
for k in range(g):
    out["gamma%d" % k] = beta[k]
out["df"] = N - g

# Cluster sandwich (HC0).
meat = [[0.0] * g for _ in range(g)]
for j in range(len(units)):
    s = [0.0] * g
    for r, e, uj in zip(rows, resid, unit_of):
        if uj == j:
            s = [a + z * e for a, z in zip(s, r)]
    for i in range(g):
        for l in range(g):
            meat[i][l] += s[i] * s[l]
tmp = [[sum(zz_inv[i][k] * meat[k][l] for k in range(g)) for l in range(g)] for i in range(g)]
robust = [[sum(tmp[i][k] * zz_inv[k][l] for k in range(g)) for l in range(g)] for i in range(g)]
for k in range(g):
    out["robust_se%d" % k] = math.sqrt(robust[k][k])
out["robust_chi_w"] = beta[1] ** 2 / robust[1][1]

# Per-unit least squares of Y on 1 and X.
for j, (_, _, cases) in enumerate(units):
    uz, uy = cross([[1.0, x] for _, x in cases], [y for y, _ in cases])
    b = mat_vec(inverse(uz), uy)
    out["unit%02d_b0" % j] = b[0]
    out["unit%02d_b1" % j] = b[1]

with open(os.path.join(here, "expected.txt"), "w") as f:
    f.write("# name value (make_fixture.py)\n")
    for name in sorted(out):
        f.write("%s %.12g\n" % (name, out[name]))
