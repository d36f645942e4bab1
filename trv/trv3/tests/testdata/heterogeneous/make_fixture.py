#!/usr/bin/env python3
"""Writes l1.dat, l2.dat, l3.dat (students in classes in schools, simulated with a
class variance of its own in each school) and expected.txt: the maximum-likelihood
estimates of the model with a random class intercept whose variance differs between
schools (Tau(pi) per school), a random school intercept and a fixed slope of X, and of
the same model with one class variance, each maximised here with numpy/scipy from the
exact likelihood of each school's records (multivariate normal, no EM). chi_square.py then
appends the chi-square statistic of the class variance at the homogeneous maximum."""
import random

import numpy as np
from scipy.optimize import minimize

random.seed(129)
class_sd = [0.6, 1.0, 1.6, 2.4]
schools, classes, students = 4, 12, 5
rows = []  # (school, class, x, y)
for k in range(schools):
    u = random.gauss(0.0, 1.0)
    for j in range(classes):
        r = random.gauss(0.0, class_sd[k])
        for i in range(students):
            x = round(random.uniform(-2.0, 2.0), 2)
            y = round(10.0 + 0.5 * x + u + r + random.gauss(0.0, 1.0), 3)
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
    Z = np.zeros((len(sel), classes))
    for i, r in enumerate(sel):
        Z[i, r[1]] = 1.0
    blocks.append((X, y, Z))


def deviance(theta, heterogeneous):
    """-2 log L with gamma at its GLS value; theta: log variances."""
    v = np.exp(theta)
    s2, tb = v[0], v[1]
    taus = v[2:] if heterogeneous else [v[2]] * schools
    A = np.zeros((2, 2)); b = np.zeros(2); parts = []
    logdet = 0.0
    for (X, y, Z), t in zip(blocks, taus):
        V = s2 * np.eye(len(y)) + t * Z @ Z.T + tb * np.ones((len(y), len(y)))
        Vi = np.linalg.inv(V)
        logdet += np.linalg.slogdet(V)[1]
        A += X.T @ Vi @ X; b += X.T @ Vi @ y
        parts.append((X, y, Vi))
    g = np.linalg.solve(A, b)
    q = sum((y - X @ g) @ Vi @ (y - X @ g) for X, y, Vi in parts)
    n = sum(len(y) for _, y, _ in blocks)
    return n * np.log(2 * np.pi) + logdet + q, g


def fit(heterogeneous):
    start = np.log([1.0, 1.0] + [1.0] * (schools if heterogeneous else 1))
    res = minimize(lambda t: deviance(t, heterogeneous)[0], start, method="BFGS", options={"gtol": 1e-10})
    res = minimize(lambda t: deviance(t, heterogeneous)[0], res.x, method="Nelder-Mead",
                   options={"xatol": 1e-12, "fatol": 1e-13, "maxiter": 40000, "maxfev": 40000})
    d, g = deviance(res.x, heterogeneous)
    return np.exp(res.x), d, g


with open("expected.txt", "w") as f:
    for label, het in (("heterogeneous", True), ("homogeneous", False)):
        v, d, g = fit(het)
        f.write("%s_sigma2 %.9f\n%s_tau_beta %.9f\n" % (label, v[0], label, v[1]))
        f.write("%s_tau_pi %s\n" % (label, " ".join("%.9f" % t for t in v[2:])))
        f.write("%s_gamma %.9f %.9f\n%s_deviance %.9f\n" % (label, g[0], g[1], label, d))
