#!/usr/bin/env python3
"""Writes l1.dat, l2.dat, l3.dat (students in classes in schools; x = +1 or -1, a random
class intercept and x slope, a random school intercept) and expected.txt: the
maximum-likelihood estimates of that model with variance components held as ESTTAU and
CONTAU hold them, each maximised here with numpy/scipy from the exact likelihood of each
school's records (multivariate normal, gamma at its GLS value, no EM):
  tied   Tau(pi)(1,1) = Tau(pi)(2,2) (one parameter), Tau(pi)(2,1) free;
  given  Tau(pi)(2,1) = 0 and Tau(beta) = 0.5 held, the rest free;
  held   Tau(pi)(1,1) = 1.2 held, the rest free."""
import random

import numpy as np
from scipy.optimize import minimize

random.seed(1290)
schools, classes, students = 8, 10, 6
rows = []  # (school, class, x, y)
for k in range(schools):
    u = random.gauss(0.0, 0.7)
    for j in range(classes):
        r0 = random.gauss(0.0, 0.9)
        r1 = 0.35 * r0 + random.gauss(0.0, 0.85)
        for i in range(students):
            x = 1.0 if i % 2 == 0 else -1.0
            y = round(5.0 + 0.5 * x + u + r0 + r1 * x + random.gauss(0.0, 1.0), 3)
            rows.append((k, j, x, y))

with open("l1.dat", "w") as f:
    for k, j, x, y in rows:
        f.write("S%d C%02d %6.2f %8.3f\n" % (k + 1, k * classes + j + 1, x, y))
with open("l2.dat", "w") as f:
    for k in range(schools):
        for j in range(classes):
            f.write("S%d C%02d 1\n" % (k + 1, k * classes + j + 1))
with open("l3.dat", "w") as f:
    for k in range(schools):
        f.write("S%d 1\n" % (k + 1))

blocks = []
for k in range(schools):
    sel = [r for r in rows if r[0] == k]
    X = np.array([[1.0, r[2]] for r in sel])
    y = np.array([r[3] for r in sel])
    same = np.array([[a[1] == b[1] for b in sel] for a in sel], dtype=float)
    blocks.append((X, y, same))


def deviance(s2, tpi, tb):
    """-2 log L with gamma at its GLS value."""
    A = np.zeros((2, 2)); b = np.zeros(2); parts = []; logdet = 0.0
    for X, y, same in blocks:
        V = s2 * np.eye(len(y)) + same * (X @ tpi @ X.T) + tb * np.ones((len(y), len(y)))
        Vi = np.linalg.inv(V)
        logdet += np.linalg.slogdet(V)[1]
        A += X.T @ Vi @ X; b += X.T @ Vi @ y
        parts.append((X, y, Vi))
    g = np.linalg.solve(A, b)
    q = sum((y - X @ g) @ Vi @ (y - X @ g) for X, y, Vi in parts)
    n = sum(len(y) for _, y, _ in blocks)
    return n * np.log(2 * np.pi) + logdet + q, g


def tied(t):
    """log sigma^2, log of the tied variance, the correlation's atanh, log Tau(beta)."""
    v = np.exp(t[1]); c = v * np.tanh(t[2])
    return np.exp(t[0]), np.array([[v, c], [c, v]]), np.exp(t[3])


def given(t):
    """log sigma^2, log Tau(pi)(1,1), log Tau(pi)(2,2); Tau(pi)(2,1) = 0, Tau(beta) = 0.5."""
    return np.exp(t[0]), np.diag(np.exp(t[1:3])), 0.5


def held(t):
    """log sigma^2, log Tau(pi)(2,2), the correlation's atanh, log Tau(beta); Tau(pi)(1,1) = 1.2."""
    v = np.exp(t[1]); c = np.sqrt(1.2 * v) * np.tanh(t[2])
    return np.exp(t[0]), np.array([[1.2, c], [c, v]]), np.exp(t[3])


def fit(unpack, start):
    f = lambda t: deviance(*unpack(t))[0]
    res = minimize(f, start, method="BFGS", options={"gtol": 1e-10})
    res = minimize(f, res.x, method="Nelder-Mead",
                   options={"xatol": 1e-12, "fatol": 1e-13, "maxiter": 40000, "maxfev": 40000})
    s2, tpi, tb = unpack(res.x)
    d, g = deviance(s2, tpi, tb)
    return s2, tpi, tb, d, g


with open("expected.txt", "w") as f:
    for label, unpack, start in (("tied", tied, [0.0, 0.0, 0.0, 0.0]), ("given", given, [0.0, 0.0, 0.0]),
                                 ("held", held, [0.0, 0.0, 0.0, 0.0])):
        s2, tpi, tb, d, g = fit(unpack, np.array(start))
        f.write("%s_sigma2 %.9f\n%s_tau_beta %.9f\n" % (label, s2, label, tb))
        f.write("%s_tau_pi %.9f %.9f %.9f\n" % (label, tpi[0, 0], tpi[1, 0], tpi[1, 1]))
        f.write("%s_gamma %.9f %.9f\n%s_deviance %.9f\n" % (label, g[0], g[1], label, d))
