# The fixed point of penalized quasi-likelihood for the cumulative-logit model
# of the wine ratings (l1.dat, l2.dat) with a random intercept per judge, its
# working model fitted by full maximum likelihood.  Independent of the engine:
# numpy and scipy only.
#
# Model: logit P(Y <= k) = b0 + b1 warm + b2 cont + d_k + u_j (d_1 = 0), k = 1..4,
# u_j ~ N(0, tau).  At the current estimates each rating gives the working
# responses z_k = (I_k - p_k) / (p_k (1 - p_k)) + eta_k, I_k = [Y <= k], whose
# covariance is 1 / ((1 - p_a) p_b) for a <= b; the working model
# z = X gamma + 1 u_j + e is fitted by ML (gamma by GLS, tau by the root of
# its score) and u_j is its posterior mean.  Iterated until nothing moves by
# more than 1e-13.
# Run: /usr/bin/python3 pql_fixed_point.py   (prints the lines for expected.txt)
import numpy as np
from scipy.optimize import brentq

rows = [line.rstrip("\n") for line in open("l1.dat")]
judge = np.array([int(r[0:4]) for r in rows])
y = np.array([int(r[4:6]) for r in rows])
warm = np.array([float(r[6:8]) for r in rows])
cont = np.array([float(r[8:10]) for r in rows])
K = 4
units = sorted(set(judge))


def design(i):
    X = np.zeros((K, 6))
    X[:, 0] = 1.0
    X[:, 1] = warm[i]
    X[:, 2] = cont[i]
    for k in range(1, K):
        X[k, 2 + k] = 1.0
    return X


def working(gamma, u):
    """Per unit: X_j, z_j and the working covariance R_j (block diagonal)."""
    out = []
    for jj, j in enumerate(units):
        idx = np.where(judge == j)[0]
        Xs, zs, blocks = [], [], []
        for i in idx:
            X = design(i)
            eta = X @ gamma + u[jj]
            p = 1.0 / (1.0 + np.exp(-eta))
            ind = (y[i] <= np.arange(1, K + 1)).astype(float)
            zs.append((ind - p) / (p * (1.0 - p)) + eta)
            C = np.empty((K, K))
            for a in range(K):
                for b in range(K):
                    lo, hi = min(a, b), max(a, b)
                    C[a, b] = 1.0 / ((1.0 - p[lo]) * p[hi])
            Xs.append(X)
            blocks.append(C)
        n = len(idx) * K
        R = np.zeros((n, n))
        for t, C in enumerate(blocks):
            R[t * K:(t + 1) * K, t * K:(t + 1) * K] = C
        out.append((np.vstack(Xs), np.concatenate(zs), R))
    return out


def gls(data, tau):
    A = np.zeros((6, 6))
    b = np.zeros(6)
    inv = []
    for X, z, R in data:
        one = np.ones(len(z))
        Vi = np.linalg.inv(R + tau * np.outer(one, one))
        inv.append(Vi)
        A += X.T @ Vi @ X
        b += X.T @ Vi @ z
    return np.linalg.solve(A, b), inv, A


def score(data, tau):
    gamma, inv, _ = gls(data, tau)
    s = 0.0
    for (X, z, R), Vi in zip(data, inv):
        one = np.ones(len(z))
        v1 = Vi @ one
        res = z - X @ gamma
        s += -0.5 * one @ v1 + 0.5 * (res @ v1) ** 2
    return s


gamma = np.array([-1.5, -3.0, -1.8, 3.0, 5.6, 7.4])
u = np.zeros(len(units))
tau = 1.0
for it in range(500):
    data = working(gamma, u)
    new_tau = brentq(lambda t: score(data, t), 1e-8, 50.0, xtol=1e-15, rtol=1e-15)
    new_gamma, inv, A = gls(data, new_tau)
    new_u = np.array([new_tau * np.ones(len(z)) @ Vi @ (z - X @ new_gamma)
                      for (X, z, R), Vi in zip(data, inv)])
    change = max(np.max(np.abs(new_gamma - gamma)), abs(new_tau - tau), np.max(np.abs(new_u - u)))
    gamma, tau, u = new_gamma, new_tau, new_u
    if change < 1e-13:
        break

print("# the PQL fixed point, working model by ML (pql_fixed_point.py, %d iterations)" % (it + 1))
names = ["intercept", "warm", "cont", "thold2", "thold3", "thold4"]
se = np.sqrt(np.diag(np.linalg.inv(A)))
for k, name in enumerate(names):
    print("pql_%s %.10g" % (name, gamma[k]))
for k, name in enumerate(names):
    print("pql_se_%s %.10g" % (name, se[k]))
print("pql_tau %.10g" % tau)
