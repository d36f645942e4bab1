#!/usr/bin/env python3
"""Reference values for distributions_test.cpp, computed at 40 digits with mpmath
(Debian package python3-mpmath) and the standard library, independently of the C++ code.

Writes reference.txt beside this script: one case per line,
    <function> <arguments...> = <values...>
Run: python3 gen_reference.py
"""
import os
import statistics
import struct

import mpmath as mp

mp.mp.dps = 40


def P(a, x):
    return mp.gammainc(a, 0, x, regularized=True)


def Q(a, x):
    return mp.gammainc(a, x, mp.inf, regularized=True)


def ncx2_cdf(x, df, lam):
    """P(chi2_df(lam) <= x) as the Poisson mixture of central distribution functions."""
    x, df, lam = mp.mpf(x), mp.mpf(df), mp.mpf(lam)
    if lam == 0:
        return P(df / 2, x / 2)
    h = lam / 2
    total = mp.mpf(0)
    j = 0
    while True:
        w = mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1))
        total += w * P(df / 2 + j, x / 2)
        if j > h and w < mp.mpf(10) ** -35:
            return total
        j += 1


def fmt(v):
    return mp.nstr(mp.mpf(v), 25, min_fixed=-1, max_fixed=-1)


lines = []


def case(name, args, values):
    lines.append(name + " " + " ".join(repr(a) for a in args) + " = " +
                 " ".join(fmt(v) for v in values))


# Normal quantile (the true quantile; AS 70 is within 1.5e-8 of it).
nd = statistics.NormalDist()
for p in [1e-8, 1e-6, 0.001, 0.01, 0.025, 0.05, 0.1, 0.3, 0.49, 0.51, 0.7, 0.9, 0.95,
          0.975, 0.99, 0.999, 1 - 1e-6]:
    case("gauinv", [p], [nd.inv_cdf(p)])

# Log-gamma (true values; the polynomial of 6.1.36 is within about 3e-7 of them).
for x in [0.5, 1.0, 1.5, 2.0, 2.5, 3.7, 10.0, 25.5, 100.0]:
    case("dlgml", [x], [mp.loggamma(x)])

# The polynomial itself at z = 1 (x = 1 and x = 2): ln(1 + b1 + ... + b8) with the
# coefficients rounded to single precision, about 2.6e-8 instead of 0.
b = [-0.577191652, 0.988205891, -0.897056937, 0.918206857, -0.756704078, 0.482199394,
     -0.193527818, 0.035868343]
b32 = [mp.mpf(struct.unpack("f", struct.pack("f", c))[0]) for c in b]
for x in [1.0, 2.0]:
    case("dlgml_poly", [x], [mp.log(1 + sum(b32))])

# Central chi-square distribution function with integer degrees of freedom.
for n, x in [(1, 0.5), (1, 3.84), (1, 19.9), (2, 10.0), (2, 30.0), (3, 7.81), (5, 11.07),
             (7, 2.2), (10, 18.3), (10, 25.0), (20, 31.4), (30, 61.0), (50, 67.5), (50, 40.0),
             (100, 124.3), (100, 90.0)]:
    case("chicen", [n, x], [P(mp.mpf(n) / 2, mp.mpf(x) / 2)])

# Noncentral chi-square distribution function and its derivative in the non-centrality.
for n, lam, x in [(1, 0.5, 2.0), (3, 0.1, 1.0), (5, 3.0, 8.0), (10, 10.0, 20.0),
                  (20, 5.5, 25.0), (50, 20.0, 70.0), (100, 40.0, 150.0)]:
    value = ncx2_cdf(x, n, lam)
    deriv = mp.diff(lambda l: ncx2_cdf(x, n, l), mp.mpf(lam))
    case("chsqnc", [n, lam, x], [value, deriv])

# Incomplete gamma ratios P(a,x), Q(a,x), covering every branch of the algorithm.
for a, x in [(0.3, 0.5), (0.3, 2.0), (0.05, 0.2), (0.8, 0.3), (0.5, 0.1), (0.5, 3.0),
             (1.0, 0.5), (1.5, 1.0), (2.0, 5.0), (2.5, 3.0), (3.3, 2.0), (3.3, 8.0),
             (5.0, 40.0), (7.5, 12.0), (4.2, 35.0), (19.0, 18.0), (25.0, 24.9), (25.0, 26.0),
             (25.0, 20.0), (25.0, 35.0), (100.0, 100.001), (100.0, 90.0), (500.0, 470.0),
             (30.0, 5.0), (30.0, 80.0), (1000.0, 1000.0)]:
    case("gratio", [a, x], [P(a, x), Q(a, x)])

# Central chi-square with real degrees of freedom.
for x, df in [(1.5, 2.5), (10.0, 7.3), (60.0, 45.5)]:
    case("cumchi", [x, df], [P(mp.mpf(df) / 2, mp.mpf(x) / 2), Q(mp.mpf(df) / 2, mp.mpf(x) / 2)])

# Noncentral chi-square of the search.
for x, df, lam in [(5.0, 3.0, 1e-11), (2.0, 1.0, 0.5), (8.0, 5.0, 3.0), (30.0, 20.0, 7.5),
                   (150.0, 100.0, 40.0), (400.0, 300.0, 120.0), (30.0, 10.0, 1.5)]:
    case("cumchn", [x, df, lam], [ncx2_cdf(x, df, lam)])

# Inverse of the noncentral distribution in the non-centrality (90 percent limits).
for p, x, df in [(0.95, 30.0, 10.0), (0.05, 30.0, 10.0), (0.05, 150.0, 100.0),
                 (0.95, 150.0, 100.0), (0.05, 12.0, 5.0), (0.5, 400.0, 300.0)]:
    lam = mp.findroot(lambda l: ncx2_cdf(x, df, l) - p, mp.mpf(x - df + 1))
    case("csqnci", [p, x, df], [lam])

# Helpers of the incomplete gamma ratios.
for x in [0.1, 0.5, 0.9, 1.5, 2.5, 3.7, 5.5, 6.0, 7.3, 11.5, 12.0, 20.0, 55.5, 170.2]:
    case("alngam", [x], [mp.loggamma(x)])
for a in [0.1, 0.5, 0.9, 1.5, 2.5, 3.7, 7.3, 14.2, -0.5, -2.5, 20.5, 55.5, -20.5]:
    case("gamma", [a], [mp.gamma(a)])
for a in [-0.4, -0.1, 0.2, 0.5, 0.9, 1.2, 1.45]:
    case("gam1", [a], [1 / mp.gamma(mp.mpf(a) + 1) - 1])
for x in [0.5, 0.65, 0.75, 0.9, 1.1, 1.3, 1.5, 2.0]:
    case("rlog", [x], [mp.mpf(x) - 1 - mp.log(x)])
for x in [-0.5, -0.1, 0.01, 0.1, 0.12, 0.2, 1.0]:
    case("rexp", [x], [mp.expm1(x)])
for x in [-0.3, 0.1, 0.5, 0.7, 1.2, 3.0, 4.5, 5.7, -4.5]:
    case("erf", [x], [mp.erf(x)])
for x in [-0.3, 0.1, 0.5, 0.7, 1.2, 3.0, 4.5, 5.7, 26.0, -4.5, -5.0]:
    case("erfc0", [x], [mp.erfc(x)])
for x in [-0.3, 0.1, 0.5, 0.7, 1.2, 3.0, 4.5, 5.7, 26.0, -2.0]:
    case("erfc1", [x], [mp.exp(mp.mpf(x) ** 2) * mp.erfc(x)])


def ncx2_sf(x, df, lam):
    """P(chi2_df(lam) > x) as the Poisson mixture of central upper tails."""
    x, df, lam = mp.mpf(x), mp.mpf(df), mp.mpf(lam)
    h = lam / 2
    total = mp.mpf(0)
    j = 0
    while True:
        w = mp.exp(-h + j * mp.log(h) - mp.loggamma(j + 1))
        total += w * Q(df / 2 + j, x / 2)
        if j > h + 10 and w < total * mp.mpf(10) ** -30:
            return total
        j += 1


# Upper tails of the noncentral chi-square far below 1e-8 too (the tests of close fit: lam is
# 0.05^2 (N - 1) df); the second is a chi-square of 3819.96 on 51 df with N = 3892.
for n, lam, x in [(3, 0.1, 1.0), (24, 18.0, 60.0), (24, 18.0, 90.0), (10, 5.0, 80.0),
                  (51, 496.1025, 700.0), (51, 496.1025, 3819.96), (2, 1000.0, 1100.0),
                  (100, 2500.0, 2400.0), (1, 0.5, 40.0), (30, 200.0, 1200.0)]:
    case("chsqncupper", [n, lam, x], [ncx2_sf(x, n, lam)])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "reference.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
