# Bernoulli data without variation between units: 30 units of 10 cases,
# logit P(y = 1) = -0.3 + 0.8 x, x standard normal (numpy, seed 129).  The
# fixed point of penalized quasi-likelihood for a random intercept, the
# working model fitted by full maximum likelihood over tau = c^2 (c free, so
# tau may be 0), with sigma^2 held at 1 and with sigma^2 estimated.  At both
# fixed points tau is 0: the working likelihood falls into tau > 0 from 0
# (its one-sided derivative there is printed), and gamma is the logistic
# regression's.  numpy and scipy only.
# Run: /usr/bin/python3 make_fixture.py   (writes l1.dat, l2.dat; prints the lines for expected.txt)
import numpy as np
from scipy.optimize import minimize_scalar, minimize

rng = np.random.default_rng(129)
J, n = 30, 10
x = np.round(rng.standard_normal(J * n), 3)
unit = np.repeat(np.arange(J), n)
y = (rng.random(J * n) < 1.0 / (1.0 + np.exp(-(-0.3 + 0.8 * x)))).astype(int)
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2:
    for j in range(J):
        l2.write("%4d%4.1f\n" % (j + 1, 1.0))
    for i in range(J * n):
        l1.write("%4d%2d%8.3f\n" % (unit[i] + 1, y[i], x[i]))

X = np.column_stack([np.ones(J * n), x])
index = [np.where(unit == j)[0] for j in range(J)]


def working(gamma, u):
    eta = X @ gamma + u[unit]
    mu = 1.0 / (1.0 + np.exp(-eta))
    w = mu * (1.0 - mu)
    return eta + (y - mu) / w, w


def minus_ll(tau, s2, z, w, keep=False):
    """Minus the ML log-likelihood of the working model, gamma at its GLS estimate."""
    A = np.zeros((2, 2))
    b = np.zeros(2)
    log_det = 0.0
    inverses = []
    for ix in index:
        V = np.diag(s2 / w[ix]) + tau * np.ones((len(ix), len(ix)))
        Vi = np.linalg.inv(V)
        inverses.append(Vi)
        log_det += np.linalg.slogdet(V)[1]
        A += X[ix].T @ Vi @ X[ix]
        b += X[ix].T @ Vi @ z[ix]
    gamma = np.linalg.solve(A, b)
    if keep:
        u = np.array([tau * np.ones(len(ix)) @ Vi @ (z[ix] - X[ix] @ gamma) for ix, Vi in zip(index, inverses)])
        return gamma, u
    q = sum((z[ix] - X[ix] @ gamma) @ Vi @ (z[ix] - X[ix] @ gamma) for ix, Vi in zip(index, inverses))
    return 0.5 * (log_det + q)


def fixed_point(free_sigma):
    gamma, u, c, ls2 = np.zeros(2), np.zeros(J), 0.5, 0.0
    for it in range(500):
        z, w = working(gamma, u)
        if free_sigma:
            f = lambda t: minus_ll(t[0] ** 2, np.exp(t[1]), z, w)
            best = minimize(f, [c, ls2], method="Nelder-Mead", options=dict(xatol=1e-12, fatol=1e-14, maxiter=20000))
            c, ls2 = best.x
        else:
            c = minimize_scalar(lambda t: minus_ll(t * t, 1.0, z, w), bounds=(0.0, 5.0), method="bounded",
                                options=dict(xatol=1e-12)).x
        new_gamma, new_u = minus_ll(c * c, np.exp(ls2), z, w, keep=True)
        change = max(np.abs(new_gamma - gamma).max(), np.abs(new_u - u).max())
        gamma, u = new_gamma, new_u
        if change < 1e-11:
            break
    z, w = working(gamma, u)
    s2 = np.exp(ls2)
    h = 1e-7
    slope = -(minus_ll(h, s2, z, w) - minus_ll(0.0, s2, z, w)) / h
    return it + 1, gamma, c * c, s2, slope


for free_sigma, tag in ((False, "s1"), (True, "s2free")):
    it, gamma, tau, s2, slope = fixed_point(free_sigma)
    print("# PQL fixed point, sigma^2 %s (make_fixture.py, %d iterations); the working likelihood's "
          "derivative in tau at 0: %.6g" % ("estimated" if free_sigma else "held at 1", it, slope))
    print("%s_gamma0 %.10g" % (tag, gamma[0]))
    print("%s_gamma1 %.10g" % (tag, gamma[1]))
    print("%s_tau %.3g" % (tag, tau))
    if free_sigma:
        print("%s_sigma2 %.10g" % (tag, s2))
