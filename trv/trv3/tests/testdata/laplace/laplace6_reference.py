#!/usr/bin/env python3
"""The sixth-order Laplace log-likelihood of the engine's Laplace stage on sim.csv (the records of
sim.mdm, written by sim_csv.R), maximised here with numpy/scipy, and the Laplace-6 lines of
expected.txt. Model: logit P(Y = 1) = g0 + g1 X + g2 W + g3 Z + u_k + r_m, u_k ~ N(0, Tau(beta)),
r_m ~ N(0, Tau(pi)). Per level-3 unit, on the joint posterior of (u_k, r_1k .. r_Jk): the mode b
by damped Newton, A the negative Hessian of the log posterior h there, V = Z A^-1 Z' the posterior
covariance of the linear predictors, v its diagonal, and
  t_k = sum_i (b4_i v_i^2 / 8 + b6_i v_i^3 / 48 - 5/24 v_i b3_i a_i),
  a_i = sum over the records l of the same level-2 unit of V_il v_l b3_l
(b3, b4, b6 the third, fourth and sixth derivatives of log(1 + e^eta));
  log L_k = h(b) - log|A| / 2 - log Tau(beta) / 2 - J_k log Tau(pi) / 2 + log(1 - t_k).
The sum over k is maximised in gamma, log Tau(pi), log Tau(beta) (BFGS, then Newton steps on
central differences). Prints the maximum, and the log-likelihood and its Newton step (in
standard errors of the Hessian) at the point given on the command line, if any:
  python3 laplace6_reference.py [g0 g1 g2 g3 tau_pi tau_beta]
Run without arguments to rewrite the Laplace-6 lines of expected.txt."""
import csv
import sys

import numpy as np
from scipy.optimize import minimize

rows = list(csv.DictReader(open("sim.csv")))
units = []
for k in sorted({int(r["k"]) for r in rows}):
    sel = [r for r in rows if int(r["k"]) == k]
    ms = sorted({int(r["m"]) for r in sel})
    l2 = np.array([ms.index(int(r["m"])) for r in sel])
    X = np.array([[1.0, float(r["X"]), float(r["W"]), float(r["Z"])] for r in sel])
    y = np.array([float(r["Y"]) for r in sel])
    J = len(ms)
    Z = np.column_stack([np.ones(len(sel))] + [(l2 == j).astype(float) for j in range(J)])
    units.append((X, y, l2, J, Z, (l2[:, None] == l2[None, :]).astype(float)))


def unit_loglik(gamma, tp, tb, X, y, l2, J, Z, same):
    prec = np.diag([1.0 / tb] + [1.0 / tp] * J)
    off = X @ gamma

    def h(b):
        e = off + Z @ b
        return np.sum(y * e - np.logaddexp(0.0, e)) - 0.5 * b @ prec @ b

    b = np.zeros(J + 1)
    for _ in range(200):
        e = off + Z @ b
        mu = 1.0 / (1.0 + np.exp(-e))
        w = mu * (1 - mu)
        A = (Z * w[:, None]).T @ Z + prec
        step = np.linalg.solve(A, Z.T @ (y - mu) - prec @ b)
        h0, s = h(b), 1.0
        while h(b + s * step) < h0 - 1e-12 and s > 1e-10:
            s /= 2
        b = b + s * step
        if np.max(np.abs(s * step)) < 1e-13:
            break
    e = off + Z @ b
    mu = 1.0 / (1.0 + np.exp(-e))
    w = mu * (1 - mu)
    A = (Z * w[:, None]).T @ Z + prec
    V = Z @ np.linalg.solve(A, Z.T)
    v = np.diag(V)
    b3 = w * (1 - 2 * mu)
    b4 = w * (1 - 6 * w)
    b6 = (1 - 12 * w) * b4 - 12 * b3 ** 2
    a = (V * same) @ (v * b3)
    t = np.sum(b4 * v ** 2 / 8 + b6 * v ** 3 / 48 - 5 / 24 * v * b3 * a)
    return h(b) - 0.5 * np.linalg.slogdet(A)[1] - 0.5 * np.log(tb) - 0.5 * J * np.log(tp) + np.log(1 - t)


def loglik(theta):
    """theta = (g0, g1, g2, g3, Tau(pi), Tau(beta))."""
    return sum(unit_loglik(theta[:4], theta[4], theta[5], *u) for u in units)


def newton(theta, h=1e-4):
    """Gradient and Hessian by central differences in theta's own units."""
    n = len(theta)
    f0 = loglik(theta)
    g = np.zeros(n)
    H = np.zeros((n, n))
    E = np.eye(n) * h
    for i in range(n):
        g[i] = (loglik(theta + E[i]) - loglik(theta - E[i])) / (2 * h)
        H[i, i] = (loglik(theta + E[i]) - 2 * f0 + loglik(theta - E[i])) / h ** 2
        for j in range(i):
            H[i, j] = H[j, i] = (loglik(theta + E[i] + E[j]) - loglik(theta + E[i] - E[j])
                                 - loglik(theta - E[i] + E[j]) + loglik(theta - E[i] - E[j])) / (4 * h * h)
    return f0, g, H


if len(sys.argv) == 7:
    theta = np.array([float(x) for x in sys.argv[1:]])
    f0, g, H = newton(theta)
    step = np.linalg.solve(-H, g)
    se = np.sqrt(np.diag(np.linalg.inv(-H)))
    print("log L %.6f  rise %.3g  step/se %s" % (f0, 0.5 * g @ step, " ".join("%.4f" % x for x in step / se)))
    sys.exit(0)

start = np.array([-0.56, 0.67, 0.6, -0.52, np.log(0.6), np.log(0.5)])
f = lambda p: -loglik(np.concatenate([p[:4], np.exp(p[4:])]))
p = minimize(f, start, method="BFGS", options={"gtol": 1e-8}).x
theta = np.concatenate([p[:4], np.exp(p[4:])])
for _ in range(10):
    f0, g, H = newton(theta)
    step = np.linalg.solve(-H, g)
    theta = theta + step
    if np.max(np.abs(step)) < 1e-9:
        break
f0, g, H = newton(theta)
se = np.sqrt(np.diag(np.linalg.inv(-H)))
lines = [l for l in open("expected.txt") if not l.startswith("Laplace-6 ")]
lines.append("Laplace-6 gamma (intercept, X, W, Z) %s\n" % " ".join("%.10f" % x for x in theta[:4]))
lines.append("Laplace-6 Tau(pi) Tau(beta) %.10f %.10f\n" % (theta[4], theta[5]))
lines.append("Laplace-6 log-likelihood %.8f\n" % f0)
lines.append("Laplace-6 Hessian se (g0 g1 g2 g3 Tau(pi) Tau(beta)) %s\n" % " ".join("%.8f" % x for x in se))
open("expected.txt", "w").writelines(lines)
print("".join(lines[-4:]), end="")
