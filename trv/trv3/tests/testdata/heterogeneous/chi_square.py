#!/usr/bin/env python3
"""Appends to expected.txt the chi-square statistic of the class variance (Tau(pi)) of the
homogeneous model at its maximum there, from l1.dat: per class j of school k, the residual
e_j = ybar_j - (1, xbar_j) gamma - b_k of its OLS intercept, b_k the school's shrunken mean
residual, corrected by the classes' share d_k of it; chi^2 = sum_j e2_j^2 / (sigma^2 V_j)."""
from collections import defaultdict

values = {}
lines = [l for l in open("expected.txt") if not l.startswith("homogeneous_chi_square ")]
for line in lines:
    key, *rest = line.split()
    values[key] = [float(v) for v in rest]
s2 = values["homogeneous_sigma2"][0]
tb = values["homogeneous_tau_beta"][0]
g0, g1 = values["homogeneous_gamma"]

classes = defaultdict(list)
for line in open("l1.dat"):
    k, j, x, y = line.split()
    classes[(k, j)].append((float(x), float(y)))
chi2 = 0.0
for k in sorted({k for k, _ in classes}):
    units = [classes[key] for key in sorted(classes) if key[0] == k]
    BB = sum(len(u) for u in units)
    c0 = sum(y - g0 - g1 * x for u in units for x, y in u)
    bk = c0 / (BB + s2 / tb)
    S = 0.0; a = 0.0; es = []
    for u in units:
        n = len(u)
        e = (sum(y - g0 - g1 * x for x, y in u) - n * bk) / n  # ols = 1/n, ba = n
        es.append((n, e))
        S += n * (1.0 / n) * n
        a += n * e
    N = BB + s2 / tb - S
    d = a / N
    for n, e in es:
        Bj = (1.0 / n) * n
        e2 = e + Bj * d
        V = 1.0 / n + Bj / N * Bj
        chi2 += e2 * e2 / (s2 * V)
with open("expected.txt", "w") as f:
    f.writelines(lines)
    f.write("homogeneous_chi_square %.9f\n" % chi2)
