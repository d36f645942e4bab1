#!/usr/bin/env python3
"""Maxima of length ~ cycles + (cycles | path) on l1.dat, by dense algebra
(numpy, scipy), under ML and REML, unweighted and with the paths weighted by
RATE (l2.dat) normalised to mean 1.  The weighted objective is the one the
guide describes: sum_j w_j l_j - (N - sum_j w_j n_j)/2 ln(2 pi sigma^2), under
REML less (1/2) ln|sum_j w_j X_j' V_j^-1 X_j| and plus (g/2) ln(2 pi); gamma at
its weighted GLS estimate.  Each is maximised over sigma^2 and Tau = L L', L
of rank 1 (Tau singular) and of full rank (started beside the rank-1 maximum);
the higher is the maximum.  Writes expected.txt.  Run: python3 references.py"""
import numpy as np
from scipy.optimize import minimize

rows = np.loadtxt("l1.dat")
rate = {int(r[0]): r[1] for r in np.loadtxt("l2.dat", ndmin=2)}
ids = np.unique(rows[:, 0])
paths = [rows[rows[:, 0] == p] for p in ids]
units = [(np.column_stack([np.ones(len(u)), u[:, 2]]), u[:, 1]) for u in paths]
N = len(rows)


def deviance(s2, L, w, reml, keep=False):
    tau = L @ L.T
    A = np.zeros((2, 2)); b = np.zeros(2); ll = 0.0; parts = []
    for wj, (Z, y) in zip(w, units):
        V = s2 * np.eye(len(y)) + Z @ tau @ Z.T
        vz = np.linalg.solve(V, Z); vy = np.linalg.solve(V, y)
        A += wj * Z.T @ vz; b += wj * Z.T @ vy
        parts.append((np.linalg.slogdet(V)[1], vz, vy))
    gamma = np.linalg.solve(A, b)
    for wj, (Z, y), (logdet, vz, vy) in zip(w, units, parts):
        q = y @ vy - 2 * gamma @ (Z.T @ vy) + gamma @ (Z.T @ vz) @ gamma
        ll += wj * -0.5 * (len(y) * np.log(2 * np.pi) + logdet + q)
    ll -= 0.5 * (N - sum(wj * len(y) for wj, (_, y) in zip(w, units))) * np.log(2 * np.pi * s2)
    if reml:
        ll += -0.5 * np.linalg.slogdet(A)[1] + np.log(2 * np.pi)
    return (-2 * ll, gamma, tau) if keep else -2 * ll


def factor(th):
    return np.exp(th[0]), np.array([[th[1], 0.0], [th[2], th[3] if len(th) > 3 else 0.0]])


def fit(w, reml):
    f = lambda th: deviance(*factor(th), w, reml)
    best = None
    th = np.array([np.log(3e-4), 0.01, -1.0])
    for start in (th, None):
        if start is None:
            start = np.append(best[1], 1e-3 * abs(best[1][2]))
        x = start
        for method in ("Nelder-Mead", "BFGS", "BFGS"):
            opts = {"maxiter": 3000, "xatol": 1e-10, "fatol": 1e-12} if method == "Nelder-Mead" else {"gtol": 1e-11}
            x = minimize(f, x, method=method, options=opts).x
        if best is None or f(x) < best[0]:
            best = (f(x), x)
    s2, L = factor(best[1])
    d, gamma, tau = deviance(s2, L, w, reml, keep=True)
    return d, gamma, tau, s2


weights = np.array([rate[int(p)] for p in ids])
cases = (("ml", np.ones(len(ids)), False), ("reml", np.ones(len(ids)), True),
         ("wml", weights / weights.mean(), False), ("wreml", weights / weights.mean(), True))
with open("expected.txt", "w") as out:
    out.write("# name value (references.py)\n")
    for tag, w, reml in cases:
        d, gamma, tau, s2 = fit(w, reml)
        for name, v in (("deviance", d), ("g00", gamma[0]), ("g10", gamma[1]), ("tau00", tau[0, 0]),
                        ("tau10", tau[1, 0]), ("tau11", tau[1, 1]), ("sigma2", s2)):
            out.write("%s_%s %.12g\n" % (tag, name, v))
