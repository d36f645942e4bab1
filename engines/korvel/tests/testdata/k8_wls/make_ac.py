#!/usr/bin/env python3
"""Hand-made asymptotic covariance files of the WLS tests (wls_test.cpp) and their fit values.

The model: two variables with S = [[4, 1], [1, 2]] and Sigma = phi * I (one free parameter).
The moments are s = (s11, s21, s22) = (4, 1, 2) and Sigma's are phi * a, a = (1, 0, 1).
The engine's function value (half the usual fit function) at the minimum is
    f = 1/2 [s'Ms - (a'Ms)^2 / (a'Ma)]
with M the weight of the residual moments:
  WLS   M = Gamma^-1 (the engine weights the variance moments by 1/2 before it inverts and by
        1/2 again in the residuals, which cancels);
  WLS with a singular Gamma: M = D (D Gamma D)^+ D, D = diag(1/2, 1, 1/2), "+" the inverse over
        the eigenvectors whose eigenvalues exceed 1e-12;
  DWLS  M = diag(1/(2 v11), 1/v21, 1/(2 v22)), v the asymptotic variances (diagonal of Gamma).
Files: gamma.bin (binary, code 2 = covariance matrix), gamma.txt (the same values in the
text form), gamma_mm.bin (code 1: a moment matrix, refused under MA=CM), short.bin (the header
counts 6 values, 4 follow), few.bin (the header counts 3 values), rank2.bin (Gamma of rank 2)
var.bin (the asymptotic variances alone), wide.bin and code5.bin (see below).
Writes expected.txt.
"""
import os
import struct

import mpmath as mp

mp.mp.dps = 40
here = os.path.dirname(os.path.abspath(__file__))

GAMMA = [[2.0, 0.5, 0.3], [0.5, 1.0, 0.2], [0.3, 0.2, 4.0]]
B = [[1.0, 0.5], [0.2, 1.0], [1.0, -0.3]]
RANK2 = [[sum(B[i][k] * B[j][k] for k in range(2)) for j in range(3)] for i in range(3)]


def lower(m):
    return [m[i][j] for i in range(3) for j in range(i + 1)]


def binary(name, code, count, values):
    with open(os.path.join(here, name), "wb") as f:
        f.write(struct.pack("<ddii", 123.456789012345, 2.72, count, code))
        f.write(struct.pack("<%dd" % len(values), *values))


binary("gamma.bin", 2, 6, lower(GAMMA))
binary("gamma_mm.bin", 1, 6, lower(GAMMA))
binary("short.bin", 2, 6, lower(GAMMA)[:4])
binary("few.bin", 2, 3, lower(GAMMA)[:3])
binary("rank2.bin", 2, 6, lower(RANK2))
binary("var.bin", 2, 3, [GAMMA[k][k] for k in range(3)])
# wide.bin: three variables (six moments, 21 values 10 t + u for moments t >= u), code -1 (no
# statement), for the selection of wwread; code5.bin: gamma.bin with code 5 (correlations)
binary("wide.bin", -1, 21, [10.0 * t + u for t in range(1, 7) for u in range(1, t + 1)])
binary("code5.bin", 5, 6, lower(GAMMA))
with open(os.path.join(here, "gamma.txt"), "w") as f:
    f.write("(3F16.10)\n")
    v = lower(GAMMA)
    for k in range(0, 6, 3):
        f.write("".join("%16.10f" % x for x in v[k:k + 3]) + "\n")

s = mp.matrix([4, 1, 2])
a = mp.matrix([1, 0, 1])
D = mp.diag([mp.mpf(1) / 2, 1, mp.mpf(1) / 2])


def fit(M):
    sMs = (s.T * M * s)[0]
    aMs = (a.T * M * s)[0]
    aMa = (a.T * M * a)[0]
    return (sMs - aMs ** 2 / aMa) / 2


def pinv(W, threshold=mp.mpf("1e-12")):
    values, vectors = mp.eigsy(W)
    n = W.rows
    out = mp.zeros(n, n)
    kept = 0
    for t in range(n):
        if values[t] > threshold:
            kept += 1
            v = vectors[:, t]
            out += (v * v.T) / values[t]
    return out, kept


G = mp.matrix(GAMMA)
W2 = D * mp.matrix(RANK2) * D
P, kept = pinv(W2)
with open(os.path.join(here, "expected.txt"), "w") as f:
    f.write("wls %s\n" % mp.nstr(fit(G ** -1), 17))
    f.write("dwls %s\n" % mp.nstr(fit(mp.diag([1 / (2 * G[0, 0]), 1 / G[1, 1], 1 / (2 * G[2, 2])])), 17))
    f.write("rank2 %s\n" % mp.nstr(fit(D * P * D), 17))
    f.write("rank2_kept %d\n" % kept)
