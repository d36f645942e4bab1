#!/usr/bin/env python3
"""Reference values for fit_functions_test.cpp and derivatives_test.cpp (plain dense matrices).

The full model of estimation_fixture.h (two y, two x, two eta, one ksi):
  Sigma_yy = LY A (GA PH GA' + PS) A' LY' + TE_yy, Sigma_xy = LX PH GA' A' LY' + TE_xy,
  Sigma_xx = LX PH LX' + TE_xx, A = (I - BE)^-1;
  mu_y = TY + LY A (AL + GA KA), mu_x = TX + LX KA.
Half fit functions, d = sample mean - mu, R = S - Sigma + d d':
  ML  = (ln|Sigma| + tr(S Sigma^-1) + d' Sigma^-1 d - ln|S| - k) / 2
  GLS = tr((R S^-1)^2) / 4 + d' S^-1 d / 2
  ULS = tr(R^2) / 4 + d' d / 2
Writes reference.inc (rows "{method, means, value},") and moments.inc (Sigma packed, then mu),
and prints the GLS independence value
of the 2-variable example (S = [4 1; 1 2], Sigma = diag(28/9, 14/9)).
"""
import math
from fractions import Fraction


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def t(a):
    return [list(r) for r in zip(*a)]


def add(a, b):
    return [[a[i][j] + b[i][j] for j in range(len(a[0]))] for i in range(len(a))]


def inv(a):
    n = len(a)
    m = [list(map(float, r)) + [1.0 if i == j else 0.0 for j in range(n)] for i, r in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        pv = m[c][c]
        m[c] = [x / pv for x in m[c]]
        for r in range(n):
            if r != c:
                f = m[r][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [r[n:] for r in m]


def det(a):
    n = len(a)
    m = [list(map(float, r)) for r in a]
    d = 1.0
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        if p != c:
            m[c], m[p] = m[p], m[c]
            d = -d
        d *= m[c][c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return d


def tr(a):
    return sum(a[i][i] for i in range(len(a)))


def unpack(v, n):
    a = [[0.0] * n for _ in range(n)]
    k = 0
    for i in range(n):
        for j in range(i + 1):
            a[i][j] = a[j][i] = v[k]
            k += 1
    return a


LY = [[1.0, 0.0], [0.8, 0.3]]
LX = [[1.0], [0.7]]
BE = [[0.0, 0.1], [0.4, 0.0]]
GA = [[0.5], [0.2]]
PH = [[1.2]]
PS = [[0.6, 0.1], [0.1, 0.5]]
TE = [[0.35, 0, 0.05, 0], [0, 0.40, 0, 0], [0.05, 0, 0.45, 0], [0, 0, 0, 0.50]]
TY, TX, AL, KA = [0.1, -0.2], [0.3, 0.0], [0.0, 0.2], [0.4]
S = unpack([2.0, 0.9, 2.2, 0.5, 0.6, 1.9, 0.4, 0.5, 0.8, 1.7], 4)
MEAN = [0.6, 0.1, 0.9, 0.2]

A = inv([[(1.0 if i == j else 0.0) - BE[i][j] for j in range(2)] for i in range(2)])
C = mul(mul(A, add(mul(mul(GA, PH), t(GA)), PS)), t(A))
syy = mul(mul(LY, C), t(LY))
sxy = mul(mul(mul(mul(mul(LX, PH), t(GA)), t(A)), t(LY)), [[1, 0], [0, 1]])
sxx = mul(mul(LX, PH), t(LX))
SIG = [[0.0] * 4 for _ in range(4)]
for i in range(4):
    for j in range(4):
        if i < 2 and j < 2:
            SIG[i][j] = syy[i][j]
        elif i >= 2 and j >= 2:
            SIG[i][j] = sxx[i - 2][j - 2]
        elif i >= 2:
            SIG[i][j] = sxy[i - 2][j]
        else:
            SIG[i][j] = sxy[j - 2][i]
        SIG[i][j] += TE[i][j]
eta = [sum(A[i][k] * (AL[k] + GA[k][0] * KA[0]) for k in range(2)) for i in range(2)]
MU = [TY[i] + sum(LY[i][k] * eta[k] for k in range(2)) for i in range(2)] + \
     [TX[i] + LX[i][0] * KA[0] for i in range(2)]


def values(means):
    d = [MEAN[i] - MU[i] for i in range(4)] if means else [0.0] * 4
    R = [[S[i][j] - SIG[i][j] + d[i] * d[j] for j in range(4)] for i in range(4)]
    si = inv(SIG)
    vi = inv(S)
    ml = 0.5 * (math.log(det(SIG)) + tr(mul(S, si)) + sum(d[i] * si[i][j] * d[j] for i in range(4) for j in range(4))
                - math.log(det(S)) - 4)
    rv = mul(R, vi)
    gls = 0.25 * tr(mul(rv, rv)) + 0.5 * sum(d[i] * vi[i][j] * d[j] for i in range(4) for j in range(4))
    uls = 0.25 * tr(mul(R, R)) + 0.5 * sum(x * x for x in d)
    return {0: ml, 2: gls, 1: uls}


with open(__file__.replace("reference.py", "reference.inc"), "w") as out:
    for means in (False, True):
        v = values(means)
        for method in (0, 1, 2):
            out.write("{%d, %s, %.17g},\n" % (method, "true" if means else "false", v[method]))

# GLS independence model of the 2-variable example: twice the half function
S2 = [[Fraction(4), Fraction(1)], [Fraction(1), Fraction(2)]]
V2 = [[Fraction(2, 7), Fraction(-1, 7)], [Fraction(-1, 7), Fraction(4, 7)]]
D2 = [[Fraction(28, 9), 0], [0, Fraction(14, 9)]]
R2 = [[S2[i][j] - D2[i][j] for j in range(2)] for i in range(2)]
RV = [[sum(R2[i][k] * V2[k][j] for k in range(2)) for j in range(2)] for i in range(2)]
half = Fraction(1, 4) * sum(RV[i][k] * RV[k][i] for i in range(2) for k in range(2))
print("GLS independence value:", 2 * half, float(2 * half))

# Sigma (packed, y first) and mu of the full model, for the structural-model moments
with open(__file__.replace("reference.py", "moments.inc"), "w") as out:
    out.write("// Sigma, packed\n")
    out.write(", ".join("%.17g" % SIG[i][j] for i in range(4) for j in range(i + 1)) + ",\n")
    out.write("// mu\n")
    out.write(", ".join("%.17g" % x for x in MU) + ",\n")
