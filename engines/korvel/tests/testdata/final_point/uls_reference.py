# Reference of the ULS fits of two.ks8 (raw data: a saturated mean structure) in three units:
# the direct minimum of the ULS function over the eight parameters of the model and the four
# means mu,
#   f = 1/4 tr(R^2) + 1/2 d'd,  R = S - Sigma + d d',  d = m - mu
# (S the covariance matrix with divisor N - 1, m the means; the report prints 2 f as the
# Minimum Fit Function Value). Writes uls_expected.txt, "name value" per line, for the units
# ca (as read), stu4 (students times 10^4) and inc3 (income times 1000):
#   uls_<units>_f2: 2 f; uls_<units>_be: BE(2,1); uls_<units>_psi1, _psi2: PSI.
# Run: python3 uls_reference.py (numpy, scipy)
import numpy as np
from scipy.optimize import least_squares

data = np.loadtxt("ca.dat")  # testscr str income students


def fit(factors):
    x = (data * np.array(factors))[:, [1, 0, 2, 3]]  # str testscr income students
    S = np.cov(x, rowvar=False)
    m = x.mean(0)

    def sigma(t):
        be, g12, g21, p11, p21, p22, s1, s2 = t[:8]
        B = np.array([[0, 0], [be, 0]])
        G = np.array([[0, g12], [g21, 0]])
        P = np.array([[p11, p21], [p21, p22]])
        A = np.linalg.inv(np.eye(2) - B)
        yy = A @ (G @ P @ G.T + np.diag([s1, s2])) @ A.T
        yx = A @ G @ P
        return np.block([[yy, yx], [yx.T, P]])

    def residuals(t):  # f = 1/2 sum of their squares
        d = m - t[8:]
        R = S - sigma(t) + np.outer(d, d)
        return np.concatenate([R.ravel() * np.sqrt(0.5), d])

    start = np.concatenate([[-1, S[3, 0] / S[3, 3], S[2, 1] / S[2, 2], S[2, 2], S[3, 2], S[3, 3],
                             S[0, 0] / 2, S[1, 1] / 2], m])
    rng = np.random.default_rng(0)
    best = None
    for k in range(30):  # the means from several starts: the sample means need not be the minimum
        s = start.copy()
        if k > 0:
            s[8:] += rng.normal(0, 3, 4) * np.sqrt(np.diag(S))
        r = least_squares(residuals, s, x_scale=np.abs(start) + 1, xtol=1e-15, ftol=1e-15, gtol=1e-15,
                          method="lm", max_nfev=200000)
        if best is None or r.cost < best.cost:
            best = r
    return best.x, best.cost


out = []
for name, factors in [("ca", (1, 1, 1, 1)), ("stu4", (1, 1, 1, 1e4)), ("inc3", (1, 1, 1e3, 1))]:
    t, f = fit(factors)
    out += ["uls_%s_f2 %.10g" % (name, 2 * f), "uls_%s_be %.10g" % (name, t[0]),
            "uls_%s_psi1 %.10g" % (name, t[6]), "uls_%s_psi2 %.10g" % (name, t[7])]
with open("uls_expected.txt", "w") as fh:
    fh.write("\n".join(out) + "\n")
