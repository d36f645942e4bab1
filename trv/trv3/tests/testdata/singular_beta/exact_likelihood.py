#!/usr/bin/env python3
"""Writes expected.txt: the maximum of the exact likelihood of l1.dat (students in classes in
schools, y = gamma0 + gamma1 x + class and school intercept and x slope + e) where Tau(beta), the
schools' covariance matrix, is singular: Tau(beta) = c c', Tau(pi) = L L', sigma^2, gamma at its
GLS value, maximised here with numpy/scipy (no EM). The likelihood falls from that point into
the interior (Tau(beta) + e w w', w orthogonal to c), which is checked; lme4's fit
(make_fixture.R) agrees to its optimiser's accuracy. Also each school's empirical Bayes estimate
at that maximum."""
import numpy as np
from scipy.optimize import minimize

rows = []
with open("l1.dat") as f:
    for line in f:
        s, c, x, y = line.split()
        rows.append((s, c, float(x), float(y)))
blocks = []
for school in sorted(set(r[0] for r in rows), key=lambda s: int(s[1:])):
    sel = [r for r in rows if r[0] == school]
    X = np.array([[1.0, r[2]] for r in sel])
    y = np.array([r[3] for r in sel])
    same = np.array([[a[1] == b[1] for b in sel] for a in sel], dtype=float)
    blocks.append((X, y, same))
n = len(rows)


def deviance(s2, tpi, tb, with_gamma=False):
    """-2 log L with gamma at its GLS value."""
    A = np.zeros((2, 2)); b = np.zeros(2); parts = []; logdet = 0.0
    for X, y, same in blocks:
        V = s2 * np.eye(len(y)) + same * (X @ tpi @ X.T) + X @ tb @ X.T
        Vi = np.linalg.inv(V)
        logdet += np.linalg.slogdet(V)[1]
        A += X.T @ Vi @ X; b += X.T @ Vi @ y
        parts.append((X, y, Vi))
    g = np.linalg.solve(A, b)
    q = sum((y - X @ g) @ Vi @ (y - X @ g) for X, y, Vi in parts)
    d = n * np.log(2 * np.pi) + logdet + q
    return (d, g) if with_gamma else d


def unpack(t):
    s2 = np.exp(t[0])
    L = np.array([[t[1], 0.0], [t[2], t[3]]])
    c = np.array([t[4], t[5]])
    return s2, L @ L.T, np.outer(c, c)


f = lambda t: deviance(*unpack(t))
start = np.array([0.0, 1.0, 0.5, 0.5, 0.4, 0.1])
res = minimize(f, start, method="BFGS", options={"gtol": 1e-9})
for _ in range(3):
    res = minimize(f, res.x, method="Nelder-Mead",
                   options={"xatol": 1e-13, "fatol": 1e-14, "maxiter": 40000, "maxfev": 40000})
    res = minimize(f, res.x, method="BFGS", options={"gtol": 1e-10})
s2, tpi, tb = unpack(res.x)
d, g = deviance(s2, tpi, tb, True)
# The slope of the deviance into the interior, Tau(beta) + e w w' (w a unit vector orthogonal to
# c), per unit of e: positive, the likelihood falls from the boundary.
c = res.x[4:6]
w = np.array([-c[1], c[0]]) / np.linalg.norm(c)
h = 1e-6 * np.trace(tb)
slope = (deviance(s2, tpi, tb + h * np.outer(w, w)) - d) / h
assert slope > 0.0, slope
with open("expected.txt", "w") as out:
    out.write("sigma2 %.9f\n" % s2)
    out.write("tau_pi %.9f %.9f %.9f\n" % (tpi[0, 0], tpi[1, 0], tpi[1, 1]))
    out.write("tau_beta %.9f %.9f %.9f\n" % (tb[0, 0], tb[1, 0], tb[1, 1]))
    out.write("gamma %.9f %.9f\n" % (g[0], g[1]))
    out.write("deviance %.9f\n" % d)
    out.write("interior_slope %.6f\n" % slope)
    # each school's EB estimate Tau(beta) X' V^-1 (y - X gamma), in the order of l3.dat
    for X, y, same in blocks:
        V = s2 * np.eye(len(y)) + same * (X @ tpi @ X.T) + X @ tb @ X.T
        u = tb @ X.T @ np.linalg.solve(V, y - X @ g)
        out.write("eb_school %.9f %.9f\n" % (u[0], u[1]))
