#!/usr/bin/env python3
"""Data and reference values of Mardia's tests on a second data set, with numpy.

Writes data.txt (300 cases of five continuous variables, four decimals: correlated normals, the
first made log-normal and the second cubed, so that both tests reject) when it is missing, then
prints to stdout (redirect to reference.txt) the line
  mardia b1 z1 p1 b2 z2 p2 chi2 pchi2 relative-kurtosis
computed from all N x N products g_ij = d_i' S^-1 d_j (S with divisor N):
  b1 = (1/N^2) sum_ij g_ij^3, b2 = (1/N) sum_i g_ii^2; skewness z by the Wilson-Hilferty cube
  root of N b1/6 ~ chi2(p(p+1)(p+2)/6); kurtosis z by the cube-root transform of the
  standardised b2 with beta = p(p+2)/(p+8)^2; two-sided normal p-values; the chi-square of the
  two z-scores on 2 degrees of freedom.
Run: /usr/bin/python3 make_reference.py > reference.txt"""
import math, os
import numpy as np
from scipy import stats

here = os.path.dirname(os.path.abspath(__file__))
data_path = os.path.join(here, "data.txt")

if not os.path.exists(data_path):
    rng = np.random.default_rng(20261218)
    z = rng.standard_normal((300, 5))
    x = z @ rng.uniform(-0.5, 1.0, (5, 5))
    x[:, 0] = np.exp(0.5 * x[:, 0])
    x[:, 1] = x[:, 1] ** 3 / 3.0
    np.savetxt(data_path, 50.0 + 10.0 * x, fmt="%.4f")

x = np.loadtxt(data_path)
n, p = x.shape
d = x - x.mean(axis=0)
s = d.T @ d / n
g = d @ np.linalg.inv(s) @ d.T
b1 = (g ** 3).sum() / n ** 2
b2 = (np.diag(g) ** 2).sum() / n
k = p * (p + 1) * (p + 2) / 6.0
z1 = ((n * b1 / 6.0 / k) ** (1.0 / 3) - (1 - 2 / (9 * k))) / math.sqrt(2 / (9 * k))
q = p * (p + 2)
t = (b2 - q * (n - 1) / (n + 1)) / math.sqrt(8.0 * q / n)
beta = q / (p + 8.0) ** 2
a = 6 + math.sqrt(8 * n * beta) * (math.sqrt(n * beta / 2) + math.sqrt(n * beta / 2 + 1))
u = (1 - 2 / a) / (1 + t * math.sqrt(2 / (a - 4)))
z2 = (1 - 2 / (9 * a) - math.copysign(abs(u) ** (1.0 / 3), u)) / math.sqrt(2 / (9 * a))
chi = z1 * z1 + z2 * z2
values = [b1, z1, 2 * stats.norm.sf(abs(z1)), b2, z2, 2 * stats.norm.sf(abs(z2)), chi, stats.chi2.sf(chi, 2), b2 / q]
print("mardia", " ".join(repr(float(v)) for v in values))
