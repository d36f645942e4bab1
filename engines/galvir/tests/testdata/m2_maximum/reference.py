#!/usr/bin/env python3
"""Two-step maximum-likelihood polychoric correlations of the tables below, with mpmath at 30
digits: thresholds from the margins (tau_k = PhiInv of the cumulative proportion), then the rho
that maximises sum f_ij ln pi_ij(rho) with the thresholds held, pi_ij from
Phi2(h, k; rho) = Phi(h) Phi(k) + integral over t from 0 to asin(rho) of
exp(-(h^2 - 2 h k sin t + k^2) / (2 cos^2 t)) / (2 pi) dt, and G2 = 2 sum f ln(f / (N pi)).
The tables: a 4 x 4 with two empty cells (pleasant and happy of psychTools::tai), a sparse 5 x 5,
a 7 x 7, two near +1 and -1, and a 3 x 4 with a negative association.
Run: python3 reference.py > reference.txt"""
import mpmath as mp

mp.mp.dps = 30
TABLES = {
    "EMPTY": [[9, 6, 0, 0], [36, 342, 130, 10], [4, 142, 1101, 325], [1, 10, 169, 701]],
    "SPARSE": [[3, 1, 0, 0, 0], [2, 5, 2, 1, 0], [0, 3, 9, 4, 1], [1, 0, 4, 11, 6], [0, 0, 1, 5, 14]],
    "SEVEN": [[12, 9, 4, 2, 1, 0, 0], [10, 18, 14, 7, 3, 1, 0], [5, 15, 26, 20, 9, 3, 1],
              [2, 8, 21, 34, 22, 10, 3], [1, 3, 9, 22, 30, 19, 7], [0, 1, 3, 9, 18, 24, 14],
              [0, 0, 1, 3, 7, 13, 21]],
    "PLUS": [[40, 3, 0], [2, 55, 4], [0, 1, 45]],
    "MINUS": [[0, 2, 31], [1, 48, 3], [37, 2, 0]],
    "NEGATIVE": [[5, 14, 22, 30], [12, 20, 18, 11], [27, 19, 9, 4]],
}

def cuts(margin):
    tot, acc, t = sum(margin), 0, []
    for m in margin[:-1]:
        acc += m
        t.append(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(acc) / tot - 1))
    return [mp.ninf] + t + [mp.inf]

def Phi2(h, k, r):
    if h == mp.ninf or k == mp.ninf:
        return mp.mpf(0)
    if h == mp.inf:
        return mp.ncdf(k)
    if k == mp.inf:
        return mp.ncdf(h)
    f = lambda t: mp.exp(-(h * h - 2 * h * k * mp.sin(t) + k * k) / (2 * mp.cos(t) ** 2)) / (2 * mp.pi)
    return mp.ncdf(h) * mp.ncdf(k) + mp.quad(f, [0, mp.asin(r)])

def cells(a, b, r):
    P = [[Phi2(x, y, r) for y in b] for x in a]
    return [[P[i + 1][j + 1] - P[i][j + 1] - P[i + 1][j] + P[i][j] for j in range(len(b) - 1)]
            for i in range(len(a) - 1)]

for name, t in TABLES.items():
    R, C = len(t), len(t[0])
    n = sum(map(sum, t))
    a = cuts([sum(row) for row in t])
    b = cuts([sum(t[i][j] for i in range(R)) for j in range(C)])
    def loglik(r):
        p = cells(a, b, r)
        return sum(t[i][j] * mp.log(p[i][j]) for i in range(R) for j in range(C) if t[i][j] > 0)
    # golden sections to 1e-20, then the maximum's log-likelihood
    lo, hi = mp.mpf("-0.9999999"), mp.mpf("0.9999999")
    g = (mp.sqrt(5) - 1) / 2
    x1, x2 = hi - g * (hi - lo), lo + g * (hi - lo)
    f1, f2 = loglik(x1), loglik(x2)
    while hi - lo > mp.mpf("1e-14"):
        if f1 >= f2:
            hi, x2, f2 = x2, x1, f1
            x1 = hi - g * (hi - lo)
            f1 = loglik(x1)
        else:
            lo, x1, f1 = x1, x2, f2
            x2 = lo + g * (hi - lo)
            f2 = loglik(x2)
    rho = (lo + hi) / 2
    sat = sum(t[i][j] * mp.log(mp.mpf(t[i][j]) / n) for i in range(R) for j in range(C) if t[i][j] > 0)
    print(name + "_SIZE", R, C)
    print(name + "_TABLE", " ".join(str(x) for row in t for x in row))
    print(name + "_RHO", mp.nstr(rho, 15))
    print(name + "_CHI2", mp.nstr(2 * (sat - loglik(rho)), 15))
