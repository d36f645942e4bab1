"""The sixth-order Laplace log-likelihood of a logistic model with a random
intercept per unit, at the exact posterior modes, and its maximum.

Per unit j, with u the mode of y_j ~ Bernoulli(logit^-1(A_j gamma + u)),
u ~ N(0, tau), C = sum w_i + 1/tau, s = 1/C, b3, b4, b6 the derivatives of
the logistic cumulant at the mode:
  L_j = sum(y eta + ln(1 - mu)) - ln(tau)/2 - ln(C)/2 - u^2/(2 tau) + ln F,
  F = 1 + (5/24) a^2/C - sum(b4 s^2/8 + b6 s^3/48),  a = sum b3 s.
The maximum is found by Newton steps on the exact gradient and Hessian by
central differences of L (in gamma and tau), from a quasi-Newton start.

Run: python3 laplace6.py   (writes expected_laplace6.txt: the maximum on
every district, l6_*, and on districts 1 to 5, l6d5_*, the data of the
LaplaceDamping test).  The functions are imported by the cbpp fixture's script.
"""
import os
import sys

import numpy as np
from scipy.optimize import minimize


def read_units(rows):
    """rows: (unit, y, design row) -> list of (y array, A matrix)."""
    units, order = {}, []
    for unit, y, a in rows:
        if unit not in units:
            units[unit] = ([], [])
            order.append(unit)
        units[unit][0].append(y)
        units[unit][1].append(a)
    return [(np.array(units[u][0], float), np.array(units[u][1], float)) for u in order]


def cumulants(eta):
    mu = 1.0 / (1.0 + np.exp(-eta))
    w = mu * (1.0 - mu)
    b3 = (1.0 - 2.0 * mu) * w
    b4 = (1.0 - 6.0 * w) * w
    k = 1.0 - 12.0 * w
    b6 = k * b4 - 12.0 * b3 * b3
    return mu, w, b3, b4, b6


def mode(y, eta0, tau, u=0.0):
    for _ in range(200):
        mu = 1.0 / (1.0 + np.exp(-(eta0 + u)))
        grad = np.sum(y - mu) - u / tau
        curv = np.sum(mu * (1.0 - mu)) + 1.0 / tau
        step = grad / curv
        u += step
        if abs(step) < 1e-15 * max(1.0, abs(u)):
            break
    return u


def unit_loglik(y, A, gamma, tau):
    eta0 = A @ gamma
    u = mode(y, eta0, tau)
    u = mode(y, eta0, tau, u)
    eta = eta0 + u
    mu, w, b3, b4, b6 = cumulants(eta)
    C = np.sum(w) + 1.0 / tau
    s = 1.0 / C
    a = np.sum(b3 * s)
    F = 1.0 + 5.0 / 24.0 * a * a / C - np.sum(b4 * s * s / 8.0 + b6 * s ** 3 / 48.0)
    cases = np.sum(y * eta - np.log1p(np.exp(eta)))
    return cases - 0.5 * np.log(tau) - 0.5 * np.log(C) - 0.5 * u * u / tau + np.log(F)


def loglik(units, theta):
    gamma, tau = theta[:-1], theta[-1]
    if tau <= 0.0:
        return -np.inf
    return sum(unit_loglik(y, A, gamma, tau) for y, A in units)


def derivatives(units, theta, h=1e-4):
    """Gradient and Hessian of L by central differences (steps h times max(1, |theta|))."""
    m = len(theta)
    steps = h * np.maximum(1.0, np.abs(theta))
    f0 = loglik(units, theta)
    grad = np.zeros(m)
    hess = np.zeros((m, m))
    for i in range(m):
        e = np.zeros(m)
        e[i] = steps[i]
        fp, fm = loglik(units, theta + e), loglik(units, theta - e)
        grad[i] = (fp - fm) / (2 * steps[i])
        hess[i, i] = (fp - 2 * f0 + fm) / steps[i] ** 2
        for j in range(i):
            d = np.zeros(m)
            d[j] = steps[j]
            fpp = loglik(units, theta + e + d)
            fpm = loglik(units, theta + e - d)
            fmp = loglik(units, theta - e + d)
            fmm = loglik(units, theta - e - d)
            hess[i, j] = hess[j, i] = (fpp - fpm - fmp + fmm) / (4 * steps[i] * steps[j])
    return f0, grad, hess


def maximise(units, start):
    """The maximum of L from `start` (gamma..., tau): L, theta, the SEs from -Hessian^-1,
    the last Newton step in those SEs."""
    x0 = np.array(start, float)
    x0 = np.append(x0[:-1], np.log(x0[-1]))
    res = minimize(lambda x: -loglik(units, np.append(x[:-1], np.exp(x[-1]))), x0, method="BFGS",
                   options={"gtol": 1e-9, "maxiter": 2000})
    theta = np.append(res.x[:-1], np.exp(res.x[-1]))
    for _ in range(20):
        f, g, H = derivatives(units, theta)
        step = np.linalg.solve(-H, g)
        theta = theta + step
        if np.max(np.abs(step)) < 1e-12:
            break
    f, g, H = derivatives(units, theta)
    cov = np.linalg.inv(-H)
    se = np.sqrt(np.diag(cov))
    return f, theta, se, np.linalg.solve(-H, g) / se


def contraception_units(folder, last=None):
    rows = []
    with open(os.path.join(folder, "l1.dat")) as f:
        for line in f:
            unit = int(line[0:4])
            if last is not None and unit > last:
                continue
            use, urban, age = float(line[4:6]), float(line[6:8]), float(line[8:18])
            rows.append((unit, use, (1.0, urban, age)))
    return read_units(rows)


def report(name, units, start, points):
    f, theta, se, step = maximise(units, start)
    print("%s: maximum of the sixth-order Laplace log-likelihood %.9f (deviance %.6f)" % (name, f, -2 * f))
    print("  gamma", " ".join("%.6f" % v for v in theta[:-1]), " tau %.6f" % theta[-1])
    print("  standard errors (-Hessian)", " ".join("%.6f" % v for v in se))
    print("  last Newton step in standard errors", " ".join("%.1e" % v for v in step))
    for label, point in points:
        p = np.array(point, float)
        print("  %s: log-likelihood %.6f (deviance %.6f), %s standard errors from the maximum" %
              (label, loglik(units, p), -2 * loglik(units, p), " ".join("%.3f" % v for v in (p - theta) / se)))
    return f, theta, se


def expected_lines(key, f, theta):
    """Lines "name value" of a maximum for expected*.txt."""
    lines = ["%s_gamma%d %.10g" % (key, k, v) for k, v in enumerate(theta[:-1])]
    return lines + ["%s_tau %.10g" % (key, theta[-1]), "%s_deviance %.10g" % (key, -2 * f)]


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = ["# name value (laplace6.py)"]
    for key, last in (("l6", None), ("l6d5", 5)):
        units = contraception_units(here, last)
        f, theta, se = report("contraception" + ("" if last is None else ", districts 1 to %d" % last), units,
                              [-1.0, 0.7, -0.03, 0.3], [])
        out += expected_lines(key, f, theta)
    with open(os.path.join(here, "expected_laplace6.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
