#!/usr/bin/env python3
"""Reference values of hypothesis_test.cpp: standard normal quantiles,
ln Gamma and chi-square quantiles, in mpmath arithmetic."""
import mpmath as mp

mp.mp.dps = 30
for p in (0.975, 0.025, 0.9, 0.001, 0.6):
    print("normal", p, mp.nstr(mp.sqrt(2) * mp.erfinv(2 * mp.mpf(p) - 1), 12))
for x in (0.5, 3.7, 10.3):
    print("lngamma", x, mp.nstr(mp.loggamma(x), 15))
for p, v in ((0.01, 2), (0.3, 1), (0.5, 3), (0.9, 4), (0.99, 2), (0.975, 10)):
    # chi-square quantile: the x with regularized lower gamma P(v/2, x/2) = p
    x = mp.findroot(lambda t: mp.gammainc(v / 2.0, 0, t / 2, regularized=True) - p, v)
    print("chi2", p, v, mp.nstr(x, 12))
