#!/usr/bin/env python3
"""Independent references for the TRV3S test table, by dense algebra on the
records (numpy, scipy): each school's covariance matrix
V_k = s I + Z_k Tb Z_k' + blockdiag_j(Z_j Tpi Z_j'), Z = (1, year).

  weighted  Six schools of egsingle (eg1.dat, eg2.dat, eg3.dat here),
            random intercepts at levels 2 and 3, school weights = SIZE
            normalised to mean 1.  The estimates maximise the weighted
            objective of the guide,
              l*(theta) = sum_k w_k l_k(theta) - (N - sum_k w_k N_k)/2 ln(2 pi s)
                          - (J - sum_k w_k n_k)/2 ln |Tpi|,
            gamma by weighted GLS, A = sum_k w_k X_k' V_k^-1 X_k; the robust
            covariance is the Huber-White sandwich with the schools as
            clusters, A^-1 (sum_k w_k^2 g_k g_k') A^-1, g_k = X_k' V_k^-1 e_k;
            the least-squares fit weighted alike, with its sandwich.
  slopes    All of egsingle (../egsingle), random intercept and year slope at
            both levels, the ML maximum (all weights 1).

Run: python3 references.py > expected.txt
"""
import os
import sys

import numpy as np
from scipy.optimize import minimize

HERE = os.path.dirname(os.path.abspath(__file__))


def read(folder):
    rows = [l.split() for l in open(os.path.join(folder, "eg1.dat"))]
    size = {l.split()[0]: float(l.split()[2]) for l in open(os.path.join(folder, "eg3.dat"))}
    schools = []
    for school, child, year, math in rows:
        if not schools or schools[-1]["id"] != school:
            schools.append({"id": school, "child": [], "year": [], "y": []})
        s = schools[-1]
        s["child"].append(child)
        s["year"].append(float(year))
        s["y"].append(float(math))
    for s in schools:
        s["year"] = np.array(s["year"])
        s["y"] = np.array(s["y"])
        s["size"] = size[s["id"]]
        s["X"] = np.column_stack([np.ones(len(s["y"])), s["year"]])
        kids = s["child"]
        s["same"] = np.array([[a == b for b in kids] for a in kids], dtype=float)
        s["n"] = len(set(kids))
    return schools


def unpack(theta, q):
    """sigma^2, Tpi, Tb from log sigma^2 and the lower Cholesky factors."""
    s = np.exp(theta[0])
    m = q * (q + 1) // 2
    mats = []
    for part in (theta[1:1 + m], theta[1 + m:1 + 2 * m]):
        L = np.zeros((q, q))
        L[np.tril_indices(q)] = part
        mats.append(L @ L.T)
    return s, mats[0], mats[1]


def evaluate(theta, schools, q, w):
    s, tpi, tb = unpack(theta, q)
    N = sum(len(k["y"]) for k in schools)
    J = sum(k["n"] for k in schools)
    parts = []
    for k in schools:
        Z = k["X"][:, :q]
        V = s * np.eye(len(k["y"])) + Z @ tb @ Z.T + k["same"] * (Z @ tpi @ Z.T)
        C = np.linalg.cholesky(V)
        vx = np.linalg.solve(V, k["X"])
        vy = np.linalg.solve(V, k["y"])
        parts.append((2.0 * np.log(np.diag(C)).sum(), vx, vy))
    A = sum(wk * k["X"].T @ vx for wk, k, (_, vx, _) in zip(w, schools, parts))
    b = sum(wk * k["X"].T @ vy for wk, k, (_, _, vy) in zip(w, schools, parts))
    gamma = np.linalg.solve(A, b)
    ll = 0.0
    meat = np.zeros((2, 2))
    for wk, k, (logdet, vx, vy) in zip(w, schools, parts):
        e = k["y"] - k["X"] @ gamma
        ve = vy - vx @ gamma
        ll += wk * -0.5 * (len(e) * np.log(2 * np.pi) + logdet + e @ ve)
        g = k["X"].T @ ve
        meat += wk * wk * np.outer(g, g)
    Nw = sum(wk * len(k["y"]) for wk, k in zip(w, schools))
    Jw = sum(wk * k["n"] for wk, k in zip(w, schools))
    ll -= 0.5 * (N - Nw) * np.log(2 * np.pi * s)
    ll -= 0.5 * (J - Jw) * np.linalg.slogdet(tpi)[1]
    Ainv = np.linalg.inv(A)
    return {"deviance": -2.0 * ll, "gamma": gamma, "se": np.sqrt(np.diag(Ainv)),
            "robust": np.sqrt(np.diag(Ainv @ meat @ Ainv)), "sigma2": s, "tau_pi": tpi, "tau_beta": tb}


def fit(schools, q, w, start):
    f = lambda th: evaluate(th, schools, q, w)["deviance"]
    th = minimize(f, start, method="BFGS", options={"gtol": 1e-9, "maxiter": 2000}).x
    # Newton polish on central differences.
    n = len(th)
    for _ in range(20):
        h = 1e-4
        g = np.zeros(n)
        H = np.zeros((n, n))
        f0 = f(th)
        for i in range(n):
            e = np.zeros(n); e[i] = h
            g[i] = (f(th + e) - f(th - e)) / (2 * h)
            H[i, i] = (f(th + e) - 2 * f0 + f(th - e)) / h ** 2
            for j in range(i):
                d = np.zeros(n); d[j] = h
                H[i, j] = H[j, i] = (f(th + e + d) - f(th + e - d) - f(th - e + d) + f(th - e - d)) / (4 * h * h)
        step = np.linalg.solve(H, g)
        if f(th - step) < f0:
            th = th - step
        if np.abs(step).max() < 1e-10:
            break
    return evaluate(th, schools, q, w)


def least_squares(schools, w):
    """Weighted least squares and its school-clustered sandwich."""
    A = sum(wk * k["X"].T @ k["X"] for wk, k in zip(w, schools))
    gamma = np.linalg.solve(A, sum(wk * k["X"].T @ k["y"] for wk, k in zip(w, schools)))
    Ainv = np.linalg.inv(A)
    meat = np.zeros((2, 2))
    for wk, k in zip(w, schools):
        g = wk * k["X"].T @ (k["y"] - k["X"] @ gamma)
        meat += np.outer(g, g)
    return gamma, np.sqrt(np.diag(Ainv @ meat @ Ainv))


def show(key, values):
    print(key, " ".join("%.12g" % v for v in values))


def main():
    six = read(HERE)
    w = np.array([k["size"] for k in six])
    w = w / w.mean()
    print("# weighted: six schools weighted by SIZE, random intercepts at levels 2 and 3")
    gamma, robust = least_squares(six, w)
    show("weighted_ls_gamma", gamma)
    show("weighted_ls_robust_se", robust)
    r = fit(six, 1, w, np.array([np.log(0.3), 0.6, 0.4]))
    show("weighted_gamma", r["gamma"])
    show("weighted_se", r["se"])
    show("weighted_robust_se", r["robust"])
    show("weighted_sigma2", [r["sigma2"]])
    show("weighted_tau_pi", [r["tau_pi"][0, 0]])
    show("weighted_tau_beta", [r["tau_beta"][0, 0]])
    show("weighted_deviance", [r["deviance"]])
    if "--quick" in sys.argv:
        return
    eg = read(os.path.join(HERE, "..", "egsingle"))
    # Started at lme4's estimates (sigma^2, variances and correlations of
    # ../egsingle's test), in the Cholesky factors.
    start = [np.log(0.301443)]
    for v0, v1, rho in ((0.640445, 0.011254, 0.551), (0.165299, 0.011017, 0.399)):
        c = np.sqrt(v1) * rho
        start += [np.sqrt(v0), c, np.sqrt(v1 - c * c)]
    r = fit(eg, 2, np.ones(len(eg)), np.array(start))
    print("# slopes: all of egsingle, random intercept and year slope at levels 2 and 3, ML")
    show("slopes_gamma", r["gamma"])
    show("slopes_sigma2", [r["sigma2"]])
    show("slopes_tau_pi", r["tau_pi"].ravel())
    show("slopes_tau_beta", r["tau_beta"].ravel())
    show("slopes_deviance", [r["deviance"]])


main()
