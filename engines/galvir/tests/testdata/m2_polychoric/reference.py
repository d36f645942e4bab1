#!/usr/bin/env python3
"""Independent two-step maximum-likelihood polychoric correlation of the 3 x 3 table below,
with mpmath at 30 digits:
  1. thresholds from the margins: tau_k = PhiInv(cumulative proportion of categories 1..k);
  2. rho maximises sum f_ij ln pi_ij(rho), pi_ij the bivariate-normal probability of cell (i, j),
     Phi2(h, k; rho) = Phi(h) Phi(k) + integral_0^rho phi2(h, k; r) dr;
  3. G2 = 2 sum f_ij ln(f_ij / (N pi_ij)), df = R C - R - C, p = 1 - F_chi2(df)(G2),
     RMSEA = sqrt(max(G2/df - 1, 0) / N), expected information N sum pi'^2/pi, close-fit p = 1 - F_chi2(df, lambda)(G2) with
     lambda = eps^2 N df, eps = 0.1 (Poisson mixture of central chi-square distributions).
It also writes data.txt, one case per line (two category values), the cases of the table row by
row. Run: python3 reference.py > reference.txt"""
import os
import mpmath as mp

mp.mp.dps = 30
here = os.path.dirname(os.path.abspath(__file__))
table = [[58, 52, 1], [26, 58, 3], [8, 12, 9]]
R, C = len(table), len(table[0])
N = sum(map(sum, table))
EPS = mp.mpf("0.1")

with open(os.path.join(here, "data.txt"), "w") as out:
    for i in range(R):
        for j in range(C):
            for _ in range(table[i][j]):
                out.write(f"{i + 1} {j + 1}\n")

def cuts(margin):
    tot, acc, t = sum(margin), 0, []
    for m in margin[:-1]:
        acc += m
        t.append(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(acc) / tot - 1))
    return [mp.ninf] + t + [mp.inf]

a = cuts([sum(r) for r in table])
b = cuts([sum(table[i][j] for i in range(R)) for j in range(C)])
Phi = mp.ncdf

def phi2(h, k, r):
    return mp.exp(-(h * h - 2 * r * h * k + k * k) / (2 * (1 - r * r))) / (2 * mp.pi * mp.sqrt(1 - r * r))

def Phi2(h, k, r):
    if h == mp.ninf or k == mp.ninf:
        return mp.mpf(0)
    if h == mp.inf:
        return Phi(k)
    if k == mp.inf:
        return Phi(h)
    return Phi(h) * Phi(k) + mp.quad(lambda s: phi2(h, k, s), [0, r])

def cells(r):
    return [[Phi2(a[i + 1], b[j + 1], r) - Phi2(a[i], b[j + 1], r) - Phi2(a[i + 1], b[j], r) + Phi2(a[i], b[j], r)
             for j in range(C)] for i in range(R)]

def loglik(r):
    p = cells(r)
    return sum(table[i][j] * mp.log(p[i][j]) for i in range(R) for j in range(C) if table[i][j] > 0)

rho = mp.findroot(lambda r: mp.diff(loglik, r), mp.mpf("0.4"))
p = cells(rho)
g2 = 2 * sum(table[i][j] * mp.log(table[i][j] / (N * p[i][j])) for i in range(R) for j in range(C) if table[i][j] > 0)
df = R * C - R - C

def chi2cdf(x, n):
    return mp.gammainc(mp.mpf(n) / 2, 0, x / 2, regularized=True)

def ncchi2cdf(x, n, lam):
    return mp.nsum(lambda j: mp.exp(-lam / 2) * (lam / 2) ** j / mp.factorial(j) * chi2cdf(x, n + 2 * j), [0, mp.inf])

pval = 1 - chi2cdf(g2, df)
rmsea = mp.sqrt(max(g2 / df - 1, 0) / N)
pclose = 1 - ncchi2cdf(g2, df, EPS * EPS * N * df)
print("N", N)
print("RHO", mp.nstr(rho, 15))
print("CHI2", mp.nstr(g2, 15))
print("DF", df)
print("P", mp.nstr(pval, 15))
print("RMSEA", mp.nstr(rmsea, 15))
print("PCLOSE", mp.nstr(pclose, 15))
# expected information N sum pi'^2/pi at the estimate, pi' = d pi / d rho from phi2
def dcells(r):
    d = lambda h, k: mp.mpf(0) if mp.isinf(h) or mp.isinf(k) else phi2(h, k, r)
    return [[d(a[i + 1], b[j + 1]) - d(a[i], b[j + 1]) - d(a[i + 1], b[j]) + d(a[i], b[j]) for j in range(C)]
            for i in range(R)]
dp = dcells(rho)
print("INFO", mp.nstr(N * sum(dp[i][j] ** 2 / p[i][j] for i in range(R) for j in range(C)), 15))
