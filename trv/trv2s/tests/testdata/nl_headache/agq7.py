"""Adaptive Gauss-Hermite quadrature with 7 nodes of the model of make_fixture.R (logistic,
a random intercept per patient), written out: per patient the mode of the log joint density
in u (Newton to the last bit), the nodes centred there and scaled by the inverse curvature;
the maximum of the sum of the patients' log-likelihoods in (gamma, tau) by BFGS and Newton
steps on central differences, the standard errors from the inverse of minus that Hessian.
Writes expected_agq7.txt (the day's coefficient per day, as the fixture's l1.dat holds it).
Run: /usr/bin/python3 agq7.py
"""
import os
import sys

import numpy as np
from scipy.optimize import minimize

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "nl_contraception"))
import laplace6  # noqa: E402  (the posterior mode of a unit)

rows = [(line[0:3], float(line[3:5]), float(line[5:17])) for line in open(os.path.join(here, "l1.dat"))]
l2 = {line[0:3]: (float(line[3:5]), float(line[5:7])) for line in open(os.path.join(here, "l2.dat"))}
mean_day = np.mean([r[2] for r in rows])
units = {}
for unit, y, day in rows:
    aura, mixed = l2[unit]
    # the day in hundreds of days, grand-mean centred (the coefficient divided by 100 below)
    units.setdefault(unit, ([], []))
    units[unit][0].append(y)
    units[unit][1].append((1.0, (day - mean_day) / 100.0, aura, mixed))
units = [(np.array(y), np.array(a)) for y, a in units.values()]
nodes, weights = np.polynomial.hermite.hermgauss(7)


def unit_loglik(y, a, gamma, tau):
    eta0 = a @ gamma
    u = laplace6.mode(y, eta0, tau)
    mu = 1.0 / (1.0 + np.exp(-(eta0 + u)))
    s = 1.0 / np.sqrt(np.sum(mu * (1.0 - mu)) + 1.0 / tau)
    logs = []
    for z, w in zip(nodes, weights):
        v = u + np.sqrt(2.0) * s * z
        eta = eta0 + v
        ll = np.sum(y * eta - np.logaddexp(0.0, eta)) - 0.5 * v * v / tau - 0.5 * np.log(2 * np.pi * tau)
        logs.append(np.log(w) + z * z + ll)
    m = max(logs)
    return m + np.log(np.sum(np.exp(np.array(logs) - m))) + np.log(np.sqrt(2.0) * s)


def loglik(theta):
    gamma, tau = theta[:-1], theta[-1]
    if tau <= 0:
        return -np.inf
    return sum(unit_loglik(y, a, gamma, tau) for y, a in units)


def hessian(theta, h):
    n = len(theta)
    H = np.zeros((n, n))
    g = np.zeros(n)
    f0 = loglik(theta)
    for i in range(n):
        e = np.zeros(n); e[i] = h[i]
        fp, fm = loglik(theta + e), loglik(theta - e)
        g[i] = (fp - fm) / (2 * h[i])
        H[i, i] = (fp - 2 * f0 + fm) / h[i] ** 2
        for j in range(i):
            d = np.zeros(n); d[j] = h[j]
            H[i, j] = H[j, i] = (loglik(theta + e + d) - loglik(theta + e - d) - loglik(theta - e + d)
                                 + loglik(theta - e - d)) / (4 * h[i] * h[j])
    return f0, g, H


x0 = np.array([0.2, 0.0, 1.3, 1.5, np.log(2.0)])
res = minimize(lambda x: -loglik(np.append(x[:-1], np.exp(x[-1]))), x0, method="BFGS", options={"gtol": 1e-10})
theta = np.append(res.x[:-1], np.exp(res.x[-1]))
for _ in range(10):
    se = np.sqrt(np.diag(np.linalg.inv(-hessian(theta, 1e-3 * np.maximum(np.abs(theta), 0.1))[2])))
    f, g, H = hessian(theta, 1e-3 * se)
    step = np.linalg.solve(-H, g)
    theta = theta + step
    if np.max(np.abs(step) / se) < 1e-9:
        break
f, g, H = hessian(theta, 1e-3 * se)
se = np.sqrt(np.diag(np.linalg.inv(-H)))
print("log-likelihood %.10f" % f, "theta", theta, "se", se, "last step in se", np.abs(step) / se)
scale = np.array([1.0, 0.01, 1.0, 1.0])
out = ["# name value (agq7.py)"]
out += ["agq7_gamma%d %.10g" % (k, theta[k] * scale[k]) for k in range(4)]
out += ["agq7_se%d %.10g" % (k, se[k] * scale[k]) for k in range(4)]
out += ["agq7_tau %.10g" % theta[4], "agq7_loglik %.10g" % f]
open(os.path.join(here, "expected_agq7.txt"), "w").write("\n".join(out) + "\n")
