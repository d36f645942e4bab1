#!/usr/bin/env python3
"""Influence weights of the two-step polychoric estimate, by numerical differentiation.
The table holds the expected frequencies N pi_ij of a bivariate normal cut at the row thresholds
(-0.5, 0.6) and the column thresholds (-0.2, 0.8) with rho = 0.3, N = 1000, so the estimate is
0.3 exactly. The estimator rho_hat(f) (thresholds from the margins of f, then the root of the
likelihood score sum f_ij pi'_ij / pi_ij) is differentiated by central differences in every
cell count; d rho_hat / d f_ij is the weight of cell (i, j) (rho_hat does not change when all
counts are scaled, so the weights have the pi-weighted mean 0 as influence functions do).
Run: python3 reference.py > reference.txt"""
import mpmath as mp

mp.mp.dps = 30
RHO, N = mp.mpf("0.3"), 1000
ta = [mp.ninf, mp.mpf("-0.5"), mp.mpf("0.6"), mp.inf]
tb = [mp.ninf, mp.mpf("-0.2"), mp.mpf("0.8"), mp.inf]
R, C = 3, 3

def phi2(h, k, r):
    if mp.isinf(h) or mp.isinf(k):
        return mp.mpf(0)
    return mp.exp(-(h * h - 2 * r * h * k + k * k) / (2 * (1 - r * r))) / (2 * mp.pi * mp.sqrt(1 - r * r))

def Phi2(h, k, r):
    if h == mp.ninf or k == mp.ninf:
        return mp.mpf(0)
    if h == mp.inf:
        return mp.ncdf(k)
    if k == mp.inf:
        return mp.ncdf(h)
    return mp.ncdf(h) * mp.ncdf(k) + mp.quad(lambda s: phi2(h, k, s), [0, r])

def grid(fun, a, b, r):
    return [[fun(a[i + 1], b[j + 1], r) - fun(a[i], b[j + 1], r) - fun(a[i + 1], b[j], r) + fun(a[i], b[j], r)
             for j in range(C)] for i in range(R)]

def cuts(margin):
    tot, acc, t = sum(margin), mp.mpf(0), []
    for m in margin[:-1]:
        acc += m
        t.append(mp.sqrt(2) * mp.erfinv(2 * acc / tot - 1))
    return [mp.ninf] + t + [mp.inf]

def estimate(f):
    a = cuts([sum(row) for row in f])
    b = cuts([sum(f[i][j] for i in range(R)) for j in range(C)])
    def score(r):
        p, d = grid(Phi2, a, b, r), grid(phi2, a, b, r)
        return sum(f[i][j] * d[i][j] / p[i][j] for i in range(R) for j in range(C))
    return mp.findroot(score, RHO, tol=mp.mpf(10) ** -24)

pi = grid(Phi2, ta, tb, RHO)
f = [[N * pi[i][j] for j in range(C)] for i in range(R)]
print("TABLE", " ".join(mp.nstr(f[i][j], 17) for i in range(R) for j in range(C)))
print("RHO", mp.nstr(estimate(f), 17))
h = mp.mpf("1e-8")
w = []
for i in range(R):
    for j in range(C):
        up = [row[:] for row in f]
        dn = [row[:] for row in f]
        up[i][j] += h
        dn[i][j] -= h
        w.append((estimate(up) - estimate(dn)) / (2 * h))
print("WEIGHTS", " ".join(mp.nstr(x, 15) for x in w))
