#!/usr/bin/env python3
"""The full-ML maximum of rate ~ pressure + (pressure | subject) on l1.dat (nlme's Dialyzer),
which lies where Tau is singular: the deviance -2 log L profiled over gamma by GLS, maximised over
sigma^2 and Tau = c c' (c of rank 1, its cells free) by BFGS and then Newton steps on
differences until they move nothing; a full-rank Tau started beside it rises no higher.
Writes expected_boundary.txt (keys bml_*).  Run: /usr/bin/python3 boundary_ml.py"""
import os

import numpy as np
from scipy.optimize import minimize

here = os.path.dirname(os.path.abspath(__file__))
rows = np.array([[float(line[0:4]), float(line[4:12]), float(line[12:19])] for line in open(os.path.join(here, "l1.dat"))])
units = [(np.column_stack([np.ones(int(np.sum(rows[:, 0] == s))), rows[rows[:, 0] == s, 2]]), rows[rows[:, 0] == s, 1])
         for s in np.unique(rows[:, 0])]
N = len(rows)


def deviance(s2, tau, keep=False):
    A = np.zeros((2, 2)); b = np.zeros(2); parts = []
    for Z, y in units:
        V = s2 * np.eye(len(y)) + Z @ tau @ Z.T
        vz = np.linalg.solve(V, Z); vy = np.linalg.solve(V, y)
        A += Z.T @ vz; b += Z.T @ vy
        parts.append((np.linalg.slogdet(V)[1], vz, vy))
    gamma = np.linalg.solve(A, b)
    d = 0.0
    for (Z, y), (logdet, vz, vy) in zip(units, parts):
        d += len(y) * np.log(2 * np.pi) + logdet + y @ vy - 2 * gamma @ (Z.T @ vy) + gamma @ (Z.T @ vz) @ gamma
    return (d, gamma) if keep else d


def rank1(th):
    c = np.array([th[1], th[2]])
    return np.exp(th[0]), np.outer(c, c)


res = minimize(lambda th: deviance(*rank1(th)), [np.log(90.0), 1.0, -2.8], method="BFGS", options={"gtol": 1e-10})
th = res.x
for it in range(30):
    h = 1e-4 * np.maximum(np.abs(th), 1e-2)
    n = 3; H = np.zeros((n, n)); g = np.zeros(n); f0 = deviance(*rank1(th))
    for i in range(n):
        e = np.zeros(n); e[i] = h[i]
        fp, fm = deviance(*rank1(th + e)), deviance(*rank1(th - e))
        g[i] = (fp - fm) / (2 * h[i]); H[i, i] = (fp - 2 * f0 + fm) / h[i] ** 2
        for j in range(i):
            d = np.zeros(n); d[j] = h[j]
            H[i, j] = H[j, i] = (deviance(*rank1(th + e + d)) - deviance(*rank1(th + e - d))
                                 - deviance(*rank1(th - e + d)) + deviance(*rank1(th - e - d))) / (4 * h[i] * h[j])
    step = np.linalg.solve(H, g)
    th = th - step
    if np.max(np.abs(step) / np.sqrt(np.diag(np.linalg.inv(H / 2)))) < 1e-9:
        break
s2, tau = rank1(th)
dev, gamma = deviance(s2, tau, True)
# a full-rank Tau beside it: the likelihood rises no higher
full = minimize(lambda t: deviance(np.exp(t[0]), np.array([[t[1], 0], [t[2], t[3]]]) @ np.array([[t[1], 0], [t[2], t[3]]]).T),
                [np.log(s2), th[1], th[2], 1e-3], method="Nelder-Mead", options={"xatol": 1e-12, "fatol": 1e-12, "maxiter": 20000})
print("deviance %.9f (full rank %.9f)" % (dev, full.fun), "sigma2", s2, "tau", tau.ravel(), "gamma", gamma)
out = ["# name value (boundary_ml.py)", "bml_deviance %.12g" % dev, "bml_sigma2 %.10g" % s2,
       "bml_tau00 %.10g" % tau[0, 0], "bml_tau10 %.10g" % tau[1, 0], "bml_tau11 %.10g" % tau[1, 1],
       "bml_g00 %.10g" % gamma[0], "bml_g10 %.10g" % gamma[1]]
open(os.path.join(here, "expected_boundary.txt"), "w").write("\n".join(out) + "\n")
