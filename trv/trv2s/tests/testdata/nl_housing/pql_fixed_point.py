# The fixed point of penalized quasi-likelihood for the multinomial logit of
# housing satisfaction (l1.dat, l2.dat; reference category 3, High) on the
# high-contact dummy, with a random intercept per unit in the equation of
# category 1 (Low) only, its working model fitted by full maximum likelihood.
# Independent of the engine: numpy and scipy only.
#
# Model: log(P(Y = k) / P(Y = 3)) = b0k + b1k cont + [k = 1] u_j, k = 1, 2,
# u_j ~ N(0, tau).  At the current estimates each case gives the working
# responses z = W^-1 (I - p) + eta, I_k = [Y = k], W = diag(p) - p p', whose
# covariance is W^-1; the working model z = X gamma + (1, 0)' u_j + e is
# fitted by ML (gamma by GLS, tau by the root of its score) and u_j is its
# posterior mean.  Iterated until nothing moves by more than 1e-13.
# Run: /usr/bin/python3 pql_fixed_point.py   (prints the lines for expected.txt)
import numpy as np
from scipy.optimize import brentq

rows = [line.rstrip("\n") for line in open("l1.dat")]
unit = np.array([int(r[0:4]) for r in rows])
y = np.array([int(r[4:6]) for r in rows])
cont = np.array([float(r[6:8]) for r in rows])
K = 2
units = sorted(set(unit))


def design(i):
    X = np.zeros((K, 4))
    for k in range(K):
        X[k, 2 * k] = 1.0
        X[k, 2 * k + 1] = cont[i]
    return X


def working(gamma, u):
    """Per unit: X_j, z_j, the working covariance R_j and the random-effect column."""
    out = []
    for jj, j in enumerate(units):
        idx = np.where(unit == j)[0]
        Xs, zs, blocks = [], [], []
        for i in idx:
            X = design(i)
            eta = X @ gamma + np.array([u[jj], 0.0])
            e = np.exp(eta)
            p = e / (1.0 + e.sum())
            ind = (y[i] == np.arange(1, K + 1)).astype(float)
            W = np.diag(p) - np.outer(p, p)
            C = np.linalg.inv(W)
            zs.append(C @ (ind - p) + eta)
            Xs.append(X)
            blocks.append(C)
        n = len(idx) * K
        R = np.zeros((n, n))
        for t, C in enumerate(blocks):
            R[t * K:(t + 1) * K, t * K:(t + 1) * K] = C
        zcol = np.tile(np.array([1.0, 0.0]), len(idx))
        out.append((np.vstack(Xs), np.concatenate(zs), R, zcol))
    return out


def gls(data, tau):
    A = np.zeros((4, 4))
    b = np.zeros(4)
    inv = []
    for X, z, R, zc in data:
        Vi = np.linalg.inv(R + tau * np.outer(zc, zc))
        inv.append(Vi)
        A += X.T @ Vi @ X
        b += X.T @ Vi @ z
    return np.linalg.solve(A, b), inv, A


def score(data, tau):
    gamma, inv, _ = gls(data, tau)
    s = 0.0
    for (X, z, R, zc), Vi in zip(data, inv):
        v1 = Vi @ zc
        res = z - X @ gamma
        s += -0.5 * zc @ v1 + 0.5 * (res @ v1) ** 2
    return s


gamma = np.zeros(4)
u = np.zeros(len(units))
tau = 0.5
for it in range(500):
    data = working(gamma, u)
    new_tau = brentq(lambda t: score(data, t), 1e-8, 50.0, xtol=1e-15, rtol=1e-15)
    new_gamma, inv, A = gls(data, new_tau)
    new_u = np.array([new_tau * zc @ Vi @ (z - X @ new_gamma) for (X, z, R, zc), Vi in zip(data, inv)])
    change = max(np.max(np.abs(new_gamma - gamma)), abs(new_tau - tau), np.max(np.abs(new_u - u)))
    gamma, tau, u = new_gamma, new_tau, new_u
    if change < 1e-13:
        break

print("# the PQL fixed point, random intercept of category 1, working model by ML (pql_fixed_point.py, %d iterations)"
      % (it + 1))
se = np.sqrt(np.diag(np.linalg.inv(A)))
for k in range(4):
    print("pql_gamma%d %.10g" % (k, gamma[k]))
for k in range(4):
    print("pql_se%d %.10g" % (k, se[k]))
print("pql_tau %.10g" % tau)
