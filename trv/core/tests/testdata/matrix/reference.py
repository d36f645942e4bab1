#!/usr/bin/env python3
"""Independent reference values for the matrix and distribution tests.

Computed with mpmath at 50 digits; prints expected.txt.  Run:
    python3 reference.py > expected.txt
"""
import mpmath as mp

mp.mp.dps = 50

# A symmetric positive definite 4 x 4 matrix.
S = mp.matrix([[4, 1, 0.5, 0.2],
               [1, 3, 0.4, 0.1],
               [0.5, 0.4, 2, 0.3],
               [0.2, 0.1, 0.3, 1]])
# A general 4 x 4 matrix whose first pivot column needs a row swap.
G = mp.matrix([[0.5, 2, -1, 3],
               [4, -2, 1, 0],
               [1, 1, 5, -2],
               [-3, 0.5, 2, 1]])
# A symmetric indefinite-free but ill-conditioned 3 x 3 matrix.
H = mp.matrix([[1, 1/mp.mpf(2), 1/mp.mpf(3)],
               [1/mp.mpf(2), 1/mp.mpf(3), 1/mp.mpf(4)],
               [1/mp.mpf(3), 1/mp.mpf(4), 1/mp.mpf(5)]])
# A 6 x 6 symmetric positive definite matrix M'M + I/2 (exercises the reduction).
M = mp.matrix([[(3 * i + 5 * j) % 7 - 3 for j in range(6)] for i in range(6)])
B6 = M.T * M + mp.eye(6) / 2


def row(name, values):
    print(name, " ".join(mp.nstr(v, 20) for v in values))


Sinv = S ** -1
row("spd_inverse", [Sinv[i, j] for i in range(4) for j in range(4)])
row("spd_det", [mp.det(S)])
row("spd_logdet", [mp.log(mp.det(S))])
row("general_det", [mp.det(G)])
row("big6", [B6[i, j] for i in range(6) for j in range(6)])
row("big6_det", [mp.det(B6)])
B6inv = B6 ** -1
row("big6_inverse", [B6inv[i, j] for i in range(6) for j in range(6)])
for name, M in (("spd", S), ("hilbert3", H), ("big6", B6)):
    ev = mp.eigsy(M)[0]
    ev = sorted(ev[i] for i in range(M.rows))
    row(name + "_condition", [ev[-1] / ev[0]])

# Two-sided Student t probabilities, exact (for the accuracy of the series).
for df in (10, 20, 120):
    t = mp.mpf("1.96")
    # The regularized incomplete beta I_{df/(df+t^2)}(df/2, 1/2) is P(|T| > t).
    p = mp.betainc(df / mp.mpf(2), mp.mpf(1) / 2, 0, df / (df + t * t), regularized=True)
    row("t_two_sided_1.96_df%d" % df, [p])
# Exact two-sided normal probability at 1.96.
row("normal_two_sided_1.96", [mp.erfc(mp.mpf("1.96") / mp.sqrt(2))])
# Exact chi-square upper tail at x = 30 on 20 df.
row("chisq_upper_30_20", [mp.gammainc(10, 15, mp.inf, regularized=True)])
# Exact 97.5% t quantiles (two-sided 5% critical values).
for df in (20, 120, 1000):
    f = lambda c: mp.betainc(df / mp.mpf(2), mp.mpf(1) / 2, 0, df / (df + c * c), regularized=True) - mp.mpf("0.05")
    row("t_critical_df%d" % df, [mp.findroot(f, 2.0)])
