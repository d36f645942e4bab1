#!/usr/bin/env python3
"""Reference values for the numeric functions, computed with the standard library only:
normal tails from math.erfc, the bivariate normal from Plackett's identity
Phi2(h,k;rho) = Phi(h)Phi(k) + integral_0^rho phi2(h,k;r) dr (adaptive Simpson), central
chi-square from its closed forms (even df: Poisson sum; df 1 and 3: erf), the noncentral
chi-square as its Poisson mixture of those closed forms, and the minimal standard generator
in exact integer arithmetic. Writes reference.txt: one "name args... expected" per line."""
import math

def Phi(x):
    return 0.5 * math.erfc(-x / math.sqrt(2.0))

def phi2(h, k, r):
    c = 1.0 - r * r
    return math.exp(-(h * h + k * k - 2 * r * h * k) / (2 * c)) / (2 * math.pi * math.sqrt(c))

def simpson(f, a, b, eps=1e-14, depth=60):
    def s(a, b, fa, fm, fb):
        return (b - a) / 6 * (fa + 4 * fm + fb)
    def rec(a, b, fa, fm, fb, whole, eps, depth):
        m = (a + b) / 2
        lm, rm = (a + m) / 2, (m + b) / 2
        flm, frm = f(lm), f(rm)
        left, right = s(a, m, fa, flm, fm), s(m, b, fm, frm, fb)
        if depth <= 0 or abs(left + right - whole) <= 15 * eps:
            return left + right + (left + right - whole) / 15
        return rec(a, m, fa, flm, fm, left, eps / 2, depth - 1) + rec(m, b, fm, frm, fb, right, eps / 2, depth - 1)
    fa, fb, fm = f(a), f(b), f((a + b) / 2)
    return rec(a, b, fa, fm, fb, s(a, b, fa, fm, fb), eps, depth)

def Phi2(rho, h, k):
    return Phi(h) * Phi(k) + simpson(lambda r: phi2(h, k, r), 0.0, rho)

def chi2cdf(df, x):
    if x <= 0:
        return 0.0
    if df % 2 == 0:
        m = df // 2
        term, total = 1.0, 0.0
        for j in range(m):
            if j > 0:
                term *= (x / 2) / j
            total += term
        return 1.0 - math.exp(-x / 2) * total
    # odd df: P(1) = erf(sqrt(x/2)); P(df+2) = P(df) - (x/2)^(df/2) e^(-x/2) / Gamma(df/2 + 1)
    p = math.erf(math.sqrt(x / 2))
    d = 1
    while d < df:
        p -= math.exp((d / 2) * math.log(x / 2) - x / 2 - math.lgamma(d / 2 + 1))
        d += 2
    return p

def ncchi2(df, lam, x):
    total, w = 0.0, math.exp(-lam / 2)
    for k in range(0, 400):
        if k > 0:
            w *= (lam / 2) / k
        total += w * chi2cdf(df + 2 * k, x)
    return total

lines = []
for x in [-19.0, -18.0, -7.5, -5.0, -3.0, -1.5, -1.28, -0.5, 0.0, 0.3, 1.0, 1.28, 1.3, 2.5, 4.0, 6.9, 7.5]:
    lines.append("alnorm %r %.17g" % (x, Phi(x)))
for rho, h, k in [(0.5, 0.0, 0.0), (-0.3, 0.0, 0.0), (0.5, 1.0, -0.5), (0.3, -1.2, 0.7), (-0.6, 0.4, 1.1),
                  (0.9, 1.5, 1.4), (-0.85, -0.2, 0.3), (0.2, 2.5, -2.0), (0.7, -1.0, -1.0), (-0.4, -2.0, 1.5),
                  (0.95, 0.3, 0.5), (-0.97, 0.8, -0.5), (0.99, -1.2, -1.3), (0.999, 0.5, 0.45), (-0.9995, 0.2, -0.1)]:
    lines.append("cphi2 %r %r %r %.17g" % (rho, h, k, Phi2(rho, h, k)))
for df, x in [(1, 0.5), (1, 3.84), (2, 10.0), (2, 30.0), (3, 7.8), (4, 1.0), (5, 20.0), (7, 30.0),
              (10, 12.0), (10, 40.0), (15, 40.0), (30, 28.0), (40, 60.0)]:
    lines.append("chicen %d %r %.17g" % (df, x, chi2cdf(df, x)))
for df, lam, x in [(2, 3.0, 5.0), (3, 1.5, 4.0), (4, 10.0, 12.0), (10, 2.5, 15.0), (6, 20.0, 30.0)]:
    v = ncchi2(df, lam, x)
    h = 1e-5
    d = (ncchi2(df, lam + h, x) - ncchi2(df, lam - h, x)) / (2 * h)
    lines.append("chsqnc %d %r %r %.17g %.17g" % (df, lam, x, v, d))
seed = 1
seeds = []
for i in range(10000):
    seed = (16807 * seed) % 2147483647
    seeds.append(seed)
for i in [1, 2, 3, 100, 1000, 9999, 10000]:
    lines.append("randa %d %d" % (i, seeds[i - 1]))
open("reference.txt", "w").write("\n".join(lines) + "\n")
