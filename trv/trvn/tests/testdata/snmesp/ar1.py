"""The maximum likelihood of TRVN's first-order autoregressive model on this folder's data (the
firms 1 to 250 of plm::Snmesp with 15 % of the records dropped at random: log employment N on
the year T, centred, and the wage W; a random intercept and T slope per firm):
y_j = X_j gamma + Z_j u_j + e_j, u_j ~ N(0, Tau), e_j ~ N(0, sigma^2 rho^|t - t'|) over the
firm's years.  The deviance -2 log L (with its constant) profiled over gamma by GLS, maximised
by BFGS in log-Cholesky, log and atanh coordinates, then Newton steps in the natural parameters
(Tau, sigma^2, rho) on differences a hundredth of a standard error wide until they move nothing.  Writes expected_ar1.txt.
Run: /usr/bin/python3 ar1.py
"""
import os

import numpy as np
from scipy.optimize import minimize

here = os.path.dirname(os.path.abspath(__file__))
firms = {}
for line in open(os.path.join(here, "s1.dat")):
    firm, n, t, w = int(line[0:5]), float(line[5:15]), float(line[15:21]), float(line[21:31])
    firms.setdefault(firm, []).append((n, t, w))
data = []
for rows in firms.values():
    rows = np.array(rows)
    y, t, w = rows[:, 0], rows[:, 1], rows[:, 2]
    X = np.column_stack([np.ones_like(t), t, w])
    Z = X[:, :2]
    lag = np.abs(np.subtract.outer(t, t))
    data.append((y, X, Z, lag))
N = sum(len(d[0]) for d in data)


def deviance(q, with_gamma=False):
    t00, t10, t11, s2, rho = q
    tau = np.array([[t00, t10], [t10, t11]])
    if s2 <= 0 or abs(rho) >= 1 or np.linalg.eigvalsh(tau)[0] <= 0:
        return np.inf
    A = np.zeros((3, 3)); b = np.zeros(3); logdet = 0.0; parts = []
    for y, X, Z, lag in data:
        V = Z @ tau @ Z.T + s2 * rho ** lag
        C = np.linalg.cholesky(V)
        Xi = np.linalg.solve(C, X); yi = np.linalg.solve(C, y)
        logdet += 2 * np.sum(np.log(np.diag(C)))
        A += Xi.T @ Xi; b += Xi.T @ yi
        parts.append((Xi, yi))
    g = np.linalg.solve(A, b)
    q2 = sum(np.sum((yi - Xi @ g) ** 2) for Xi, yi in parts)
    d = logdet + q2 + N * np.log(2 * np.pi)
    return (d, g) if with_gamma else d


def natural(x):
    l00, l10, l11 = np.exp(x[0]), x[1], np.exp(x[2])
    return np.array([l00 * l00, l00 * l10, l10 * l10 + l11 * l11, np.exp(x[3]), np.tanh(x[4])])


x0 = np.array([np.log(1.0), 0.0, np.log(0.03), np.log(0.3), np.arctanh(0.9)])
res = minimize(lambda x: deviance(natural(x)), x0, method="BFGS", options={"gtol": 1e-8, "maxiter": 2000})
q = natural(res.x)
se = None
for it in range(40):
    # differences a hundredth of each parameter's conditional standard deviation wide (a
    # thousandth of a first guess at first); the gradient by the five-point rule
    h = 1e-2 * width if se is not None else 1e-3 * (np.abs(q) * 1e-2 + 1e-4)
    n = len(q); H = np.zeros((n, n)); g = np.zeros(n); f0 = deviance(q)
    for i in range(n):
        e = np.zeros(n); e[i] = h[i]
        fp, fm = deviance(q + e), deviance(q - e)
        g[i] = (-deviance(q + 2 * e) + 8 * fp - 8 * fm + deviance(q - 2 * e)) / (12 * h[i])
        H[i, i] = (fp - 2 * f0 + fm) / h[i] ** 2
        for j in range(i):
            d = np.zeros(n); d[j] = h[j]
            H[i, j] = H[j, i] = (deviance(q + e + d) - deviance(q + e - d) - deviance(q - e + d)
                                 + deviance(q - e - d)) / (4 * h[i] * h[j])
    se = np.sqrt(np.diag(np.linalg.inv(H / 2)))
    width = 1.0 / np.sqrt(np.diag(H) / 2)
    step = np.linalg.solve(H, g)
    t = 1.0
    while deviance(q - t * step) > f0 + 1e-9 and t > 1e-6:
        t /= 2
    q = q - t * step
    if np.max(np.abs(step) / se) < 1e-8:
        break
dev, gamma = deviance(q, True)
print("deviance %.8f" % dev, "Tau", q[:3], "sigma2", q[3], "rho", q[4], "gamma", gamma,
      "last step in se", np.max(np.abs(step) / se))
out = ["# name value (ar1.py)", "ar1_deviance %.10g" % dev]
out += ["ar1_%s %.10g" % (k, v) for k, v in zip(["tau00", "tau10", "tau11", "sigma2", "rho"], q)]
out += ["ar1_gamma%d %.10g" % (k, v) for k, v in enumerate(gamma)]
open(os.path.join(here, "expected_ar1.txt"), "w").write("\n".join(out) + "\n")
