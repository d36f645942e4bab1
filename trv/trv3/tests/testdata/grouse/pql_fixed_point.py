# lme4::grouseticks, Poisson counts of ticks on chicks with random intercepts for broods and
# locations (log link, no predictors): the fixed point of penalised quasi-likelihood (sigma^2 1),
# each working model (working outcome z = eta + (y - mu) / mu, weight mu) fitted to its maximum by
# exact maximum likelihood, the macro iterations until the linear predictors move less than 1e-12.
# Prints the "name value ..." lines of expected.txt.  Needs numpy and scipy.
import numpy as np
from scipy.optimize import minimize

l1 = np.array([[float(line[0:4]), float(line[4:8]), float(line[8:12])] for line in open("l1.dat") if line.strip()])
loc, brood, y = l1[:, 0], l1[:, 1], l1[:, 2]
blocks = []
for c in np.unique(loc):
    idx = np.where(loc == c)[0]
    ids = brood[idx]
    blocks.append((idx, (ids[:, None] == np.unique(ids)[None, :]).astype(float)))


def working_fit(z, w, start):
    def parts(th):
        tp, tb = np.exp(th)
        A, a, ld, kept = 0.0, 0.0, 0.0, []
        for idx, Z in blocks:
            V = np.diag(1.0 / w[idx]) + tp * Z @ Z.T + tb
            Vi = np.linalg.inv(V)
            ld += np.linalg.slogdet(V)[1]
            A += Vi.sum()
            a += Vi.sum(axis=0) @ z[idx]
            kept.append((idx, Z, Vi))
        return tp, tb, A, a, ld, kept

    def objective(th):
        tp, tb, A, a, ld, kept = parts(th)
        b = a / A
        return 0.5 * (ld + sum((z[i] - b) @ Vi @ (z[i] - b) for i, Z, Vi in kept))

    o = minimize(objective, start, method="Nelder-Mead", options=dict(xatol=1e-13, fatol=1e-15, maxiter=20000))
    o = minimize(objective, o.x, method="BFGS", options=dict(gtol=1e-11))
    tp, tb, A, a, ld, kept = parts(o.x)
    b = a / A
    eta = np.full(len(y), b)
    for i, Z, Vi in kept:
        r = z[i] - b
        eta[i] += tb * np.ones(len(i)) @ Vi @ r + Z @ (tp * Z.T @ Vi @ r)
    return o.x, b, 1.0 / A, eta


eta = np.full(len(y), np.log(y.mean()))
th = np.log([1.0, 1.0])
for it in range(500):
    mu = np.exp(eta)
    th, b, var, new = working_fit(eta + (y - mu) / mu, mu, th)
    change = np.max(np.abs(new - eta))
    eta = new
    if change < 1e-12:
        break
print("pql_gamma %.10f" % b)
print("pql_se %.9f" % np.sqrt(var))
print("pql_tau_pi %.9f" % np.exp(th[0]))
print("pql_tau_beta %.9f" % np.exp(th[1]))
