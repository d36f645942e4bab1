# survival::cgd, Poisson model of status with the exposure dur (log link, offset ln dur), random
# intercepts for patients and centres: the fixed point of penalised quasi-likelihood (sigma^2 1),
# each working model (working outcome z = eta + (y - mu) / mu, weight mu) fitted to its maximum by
# exact maximum likelihood, the macro iterations until the linear predictors move less than 1e-12.
# Prints "name value ..." lines for expected.txt.  Needs numpy and scipy.
import numpy as np
from scipy.optimize import minimize


def read_fixed(name, widths):
    rows = []
    for line in open(name):
        if not line.strip():
            continue
        at, row = 0, []
        for w in widths:
            row.append(float(line[at:at + w]))
            at += w
        rows.append(row)
    return np.array(rows)


g1 = read_fixed("gw1.dat", [3, 5, 3, 12, 12, 3, 8, 8, 8])
g2 = read_fixed("gw2.dat", [3, 5, 3, 5, 3, 3, 8, 8, 8])
trt = {(r[0], r[1]): r[2] for r in g2}
cen, pid, y, off = g1[:, 0], g1[:, 1], g1[:, 2], g1[:, 4]
X = np.column_stack([np.ones(len(y)), [trt[(c, p)] for c, p in zip(cen, pid)]])
blocks = []
for c in np.unique(cen):
    idx = np.where(cen == c)[0]
    ids = pid[idx]
    blocks.append((idx, (ids[:, None] == np.unique(ids)[None, :]).astype(float)))


def working_fit(z, w, start):
    def parts(th):
        tp, tb = np.exp(th)
        A, a, ld, kept = np.zeros((2, 2)), np.zeros(2), 0.0, []
        for idx, Z in blocks:
            V = np.diag(1.0 / w[idx]) + tp * Z @ Z.T + tb
            Vi = np.linalg.inv(V)
            ld += np.linalg.slogdet(V)[1]
            A += X[idx].T @ Vi @ X[idx]
            a += X[idx].T @ Vi @ z[idx]
            kept.append((idx, Z, Vi))
        return tp, tb, A, a, ld, kept

    def objective(th):
        tp, tb, A, a, ld, kept = parts(th)
        b = np.linalg.solve(A, a)
        return 0.5 * (ld + sum((z[i] - X[i] @ b) @ Vi @ (z[i] - X[i] @ b) for i, Z, Vi in kept))

    o = minimize(objective, start, method="Nelder-Mead", options=dict(xatol=1e-13, fatol=1e-15, maxiter=20000))
    o = minimize(objective, o.x, method="BFGS", options=dict(gtol=1e-11))
    tp, tb, A, a, ld, kept = parts(o.x)
    b = np.linalg.solve(A, a)
    eta = X @ b
    for i, Z, Vi in kept:
        r = z[i] - X[i] @ b
        eta[i] += tb * np.ones(len(i)) @ Vi @ r + Z @ (tp * Z.T @ Vi @ r)
    return o.x, b, np.linalg.inv(A), eta


eta = np.full(len(y), np.log(y.mean()))
th = np.log([0.5, 0.03])
for it in range(200):
    mu = np.exp(eta + off)
    th, b, cov, new = working_fit(eta + (y - mu) / mu, mu, th)
    change = np.max(np.abs(new - eta))
    eta = new
    if change < 1e-12:
        break
print("poisson_gamma %.10f %.10f" % tuple(b))
print("poisson_se %.9f %.9f" % tuple(np.sqrt(np.diag(cov))))
print("poisson_tau_pi %.9f" % np.exp(th[0]))
print("poisson_tau_beta %.9f" % np.exp(th[1]))
