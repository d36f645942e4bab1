#!/usr/bin/env python3
"""Appends to expected.txt the weighted heterogeneous fit: the schools of l1.dat weighted by
the second variable of l3w.dat (normalised to mean 1), Tau(pi) per school. Its estimates
maximise the weighted objective, each school's exact log-likelihood l_k (multivariate normal,
sigma^2 I + Tau(pi)_k Z Z' + Tau(beta) 1 1') times its weight, the level-1 constant counted
once per record,
    l*(theta) = sum_k w_k l_k(theta) - (N - sum_k w_k N_k)/2 ln(2 pi sigma^2),
gamma by weighted GLS; maximised here with numpy/scipy (no EM). Then the homogeneous model
(one Tau(pi)) with Tau(beta) given as 0.5 on the same objective (its Tau(pi) term
-(J - sum_k w_k n_k)/2 ln Tau(pi) is 0: every school has 12 classes and the weights have mean 1).
Run after make_fixture.py and chi_square.py."""
import numpy as np
from scipy.optimize import minimize

weights = {}
for line in open("l3w.dat"):
    k, _, w = line.split()
    weights[k] = float(w)
rows = [l.split() for l in open("l1.dat")]
schools = sorted({r[0] for r in rows})
w = np.array([weights[k] for k in schools])
w = w / w.mean()
blocks = []
for k in schools:
    sel = [r for r in rows if r[0] == k]
    X = np.array([[1.0, float(r[2])] for r in sel])
    y = np.array([float(r[3]) for r in sel])
    ids = sorted({r[1] for r in sel})
    Z = np.array([[1.0 if r[1] == c else 0.0 for c in ids] for r in sel])
    blocks.append((X, y, Z))
N = sum(len(y) for _, y, _ in blocks)
Nw = sum(wk * len(y) for wk, (_, y, _) in zip(w, blocks))


def deviance(theta):
    """-2 l* with gamma at its weighted GLS value; theta: log variances (sigma^2, Tau(beta),
    each school's Tau(pi)); two of them: sigma^2 and one Tau(pi), Tau(beta) given as 0.5."""
    v = np.exp(theta)
    if len(v) == 2:
        v = np.array([v[0], 0.5] + [v[1]] * len(blocks))
    s2, tb, taus = v[0], v[1], v[2:]
    A = np.zeros((2, 2)); b = np.zeros(2); parts = []
    for wk, (X, y, Z), t in zip(w, blocks, taus):
        V = s2 * np.eye(len(y)) + t * Z @ Z.T + tb * np.ones((len(y), len(y)))
        Vi = np.linalg.inv(V)
        A += wk * X.T @ Vi @ X; b += wk * X.T @ Vi @ y
        parts.append((wk, X, y, Vi, np.linalg.slogdet(V)[1]))
    g = np.linalg.solve(A, b)
    d = sum(wk * (len(y) * np.log(2 * np.pi) + ld + (y - X @ g) @ Vi @ (y - X @ g)) for wk, X, y, Vi, ld in parts)
    return d + (N - Nw) * np.log(2 * np.pi * s2), g


start = np.log([1.0, 1.0, 1.0, 1.0, 1.0, 1.0])
res = minimize(lambda t: deviance(t)[0], start, method="BFGS", options={"gtol": 1e-10})
res = minimize(lambda t: deviance(t)[0], res.x, method="Nelder-Mead",
               options={"xatol": 1e-12, "fatol": 1e-13, "maxiter": 40000, "maxfev": 40000})
v = np.exp(res.x)
d, g = deviance(res.x)
lines = [l for l in open("expected.txt") if not l.startswith("weighted_")]
lines.append("weighted_sigma2 %.9f\nweighted_tau_beta %.9f\n" % (v[0], v[1]))
lines.append("weighted_tau_pi %s\n" % " ".join("%.9f" % t for t in v[2:]))
lines.append("weighted_gamma %.9f %.9f\nweighted_deviance %.9f\n" % (g[0], g[1], d))
res = minimize(lambda t: deviance(t)[0], np.zeros(2), method="BFGS", options={"gtol": 1e-10})
res = minimize(lambda t: deviance(t)[0], res.x, method="Nelder-Mead",
               options={"xatol": 1e-12, "fatol": 1e-13, "maxiter": 40000, "maxfev": 40000})
v = np.exp(res.x)
d, g = deviance(res.x)
lines.append("weighted_given_sigma2 %.9f\nweighted_given_tau_pi %.9f\n" % (v[0], v[1]))
lines.append("weighted_given_gamma %.9f %.9f\nweighted_given_deviance %.9f\n" % (g[0], g[1], d))
open("expected.txt", "w").writelines(lines)
