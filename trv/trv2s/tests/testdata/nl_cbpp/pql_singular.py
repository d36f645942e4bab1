# The fixed point of penalized quasi-likelihood for the cbpp model with a random intercept and a
# random slope of period 4 per herd (l1.dat), sigma^2 held at 1, the working model fitted by full
# maximum likelihood over Tau = L L' (L lower triangular, free: Tau may be singular).  Independent
# of the engine: numpy and scipy only.  Its Tau has rank 1 (correlation -1): the maximum of each
# working model lies on the boundary, which EM iterations only approach.
# Run: /usr/bin/python3 pql_singular.py   (prints the lines for expected.txt)
import numpy as np
from scipy.optimize import minimize

rows = [line.rstrip("\n") for line in open("l1.dat")]
herd = np.array([int(r[0:4]) for r in rows])
y = np.array([float(r[4:8]) for r in rows])
size = np.array([float(r[8:12]) for r in rows])
X = np.array([[1.0, float(r[12:14]), float(r[14:16]), float(r[16:18])] for r in rows])
Z = X[:, [0, 3]]
units = sorted(set(herd))
index = [np.where(herd == j)[0] for j in units]
unit_of = np.array([units.index(h) for h in herd])


def working(gamma, u):
    eta = X @ gamma + np.einsum("ij,ij->i", Z, u[unit_of])
    mu = 1.0 / (1.0 + np.exp(-eta))
    w = size * mu * (1.0 - mu)
    return eta + (y - size * mu) / w, w


def fit(theta, z, w, keep=False):
    """Minus the ML log-likelihood of the working model with gamma at its GLS estimate."""
    L = np.array([[theta[0], 0.0], [theta[1], theta[2]]])
    T = L @ L.T
    A = np.zeros((4, 4))
    b = np.zeros(4)
    log_det = 0.0
    inverses = []
    for ix in index:
        V = np.diag(1.0 / w[ix]) + Z[ix] @ T @ Z[ix].T
        Vi = np.linalg.inv(V)
        inverses.append(Vi)
        log_det += np.linalg.slogdet(V)[1]
        A += X[ix].T @ Vi @ X[ix]
        b += X[ix].T @ Vi @ z[ix]
    gamma = np.linalg.solve(A, b)
    q = sum((z[ix] - X[ix] @ gamma) @ Vi @ (z[ix] - X[ix] @ gamma) for ix, Vi in zip(index, inverses))
    if keep:
        u = np.array([T @ Z[ix].T @ Vi @ (z[ix] - X[ix] @ gamma) for ix, Vi in zip(index, inverses)])
        return gamma, T, u
    return 0.5 * (log_det + q)


gamma = np.array([-1.4, -1.0, -1.1, -1.6])
u = np.zeros((len(units), 2))
theta = np.array([0.6, -0.5, 0.1])
for it in range(300):
    z, w = working(gamma, u)
    best = minimize(fit, theta, args=(z, w), method="BFGS", options=dict(gtol=1e-12, maxiter=10000))
    best = minimize(fit, best.x, args=(z, w), method="Nelder-Mead",
                    options=dict(xatol=1e-14, fatol=1e-15, maxiter=20000))
    best = minimize(fit, best.x, args=(z, w), method="BFGS", options=dict(gtol=1e-13, maxiter=10000))
    theta = best.x
    new_gamma, T, new_u = fit(theta, z, w, keep=True)
    change = max(np.abs(new_gamma - gamma).max(), np.abs(new_u - u).max())
    gamma, u = new_gamma, new_u
    if change < 1e-11:
        break

print("# the PQL fixed point with a random period-4 slope, sigma^2 1 (pql_singular.py, %d iterations)" % (it + 1))
for k in range(4):
    print("p4_pql_gamma%d %.10g" % (k, gamma[k]))
print("p4_pql_tau00 %.10g" % T[0, 0])
print("p4_pql_tau10 %.10g" % T[1, 0])
print("p4_pql_tau11 %.10g" % T[1, 1])
print("p4_pql_correlation %.10g" % (T[1, 0] / np.sqrt(T[0, 0] * T[1, 1])))
