#!/usr/bin/env python3
"""The weighted full-ML maximum of piq ~ days + duration + male + (1 | id) on carData's Wong
(l1.dat: id, piq, days, duration; l2.dat: id, male, age, w1, w2, wu), the patients weighted by WU
normalised to mean 1.  The objective is the one the guide describes:
sum_j w_j l_j - (N - sum_j w_j n_j)/2 ln(2 pi sigma^2), gamma at its weighted GLS estimate.  Its
two score equations in tau and sigma^2 (analytic, from the residuals themselves) are solved by
Newton steps to 1e-15.  Writes expected.txt.  Run: python3 references.py"""
import numpy as np

l1 = np.loadtxt("l1.dat", dtype=str)
l2 = np.loadtxt("l2.dat", dtype=str)
wu = {r[0]: float(r[5]) for r in l2}
male = {r[0]: float(r[1]) for r in l2}
ids = list(dict.fromkeys(l1[:, 0]))
units = []
for p in ids:
    rows = l1[l1[:, 0] == p][:, 1:].astype(float)
    X = np.column_stack([np.ones(len(rows)), np.full(len(rows), male[p]), rows[:, 1], rows[:, 2]])
    units.append((X, rows[:, 0]))
w = np.array([wu[p] for p in ids])
w = w / w.mean()
N = sum(len(y) for _, y in units)


def gls(tau, s2):
    A = np.zeros((4, 4)); b = np.zeros(4)
    for wj, (X, y) in zip(w, units):
        V = s2 * np.eye(len(y)) + tau
        A += wj * X.T @ np.linalg.solve(V, X); b += wj * X.T @ np.linalg.solve(V, y)
    return np.linalg.solve(A, b)


def score(th):
    tau, s2 = th
    gamma = gls(tau, s2)
    g = np.zeros(2)
    for wj, (X, y) in zip(w, units):
        n = len(y)
        Vi = np.linalg.inv(s2 * np.eye(n) + tau)
        r = Vi @ (y - X @ gamma)
        for k, dV in enumerate((np.ones((n, n)), np.eye(n))):
            g[k] += wj * -0.5 * (np.trace(Vi @ dV) - r @ dV @ r)
    g[1] -= 0.5 * (N - sum(wj * len(y) for wj, (_, y) in zip(w, units))) / s2
    return g


def loglik(th):
    tau, s2 = th
    gamma = gls(tau, s2)
    ll = 0.0
    for wj, (X, y) in zip(w, units):
        V = s2 * np.eye(len(y)) + tau
        e = y - X @ gamma
        ll += wj * -0.5 * (len(y) * np.log(2 * np.pi) + np.linalg.slogdet(V)[1] + e @ np.linalg.solve(V, e))
    return ll - 0.5 * (N - sum(wj * len(y) for wj, (_, y) in zip(w, units))) * np.log(2 * np.pi * s2), gamma


th = np.array([120.0, 85.0])
for _ in range(50):
    g = score(th)
    H = np.zeros((2, 2))
    for k in range(2):
        h = 1e-5 * th[k]
        up, down = th.copy(), th.copy()
        up[k] += h; down[k] -= h
        H[:, k] = (score(up) - score(down)) / (2 * h)
    step = np.linalg.solve(H, g)
    th = th - step
    if np.max(np.abs(step / th)) < 1e-15:
        break
ll, gamma = loglik(th)
with open("expected.txt", "w") as out:
    out.write("# name value (references.py)\n")
    for name, v in (("wml_deviance", -2 * ll), ("wml_g00", gamma[0]), ("wml_g01", gamma[1]), ("wml_g10", gamma[2]),
                    ("wml_g20", gamma[3]), ("wml_tau", th[0]), ("wml_sigma2", th[1])):
        out.write("%s %.12g\n" % (name, v))
