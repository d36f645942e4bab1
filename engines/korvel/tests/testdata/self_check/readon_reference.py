# The exact ML minimum of readon.ks8, independent of the program: two factors of x1 x2 x4 x5
# (loadings of x1 and x4 fixed at 1, those of x2 and x5 equal in both groups), factor
# covariances and error variances of each group free, intercepts free (the means fit exactly),
# the groups the first 156 cases of schools.dat and the 145 after them (five cases a line):
#   sum over groups of (N_g - 1) (ln|Sigma_g| + tr(S_g Sigma_g^-1) - ln|S_g| - 4),
# S_g of divisor N_g - 1, minimised by Newton steps on the analytic gradient.
# Writes readon_expected.txt: chisq, lx2 (the equal loading of x2), ph11 (group 2's variance
# of the first factor). (schools_k.dat, x1 in thousands, has chisq, lx2 / 1000, ph11 * 10^6.)
import numpy as np


def groups(path):
    v = np.array(open(path).read().split(), dtype=float).reshape(-1, 4)
    return [v[:156], v[156:]]


def fit(data):
    S = [np.cov(g.T) for g in data]
    n = [len(g) - 1 for g in data]

    def sigmas(t):
        L = np.array([[1, 0], [t[0], 0], [0, 1], [0, t[1]]])
        out = []
        for g in range(2):
            k = 2 + 7 * g
            ph = np.array([[t[k], t[k + 1]], [t[k + 1], t[k + 2]]])
            out.append((L, ph, L @ ph @ L.T + np.diag(t[k + 3:k + 7])))
        return out

    def f(t):
        if any(np.linalg.slogdet(sg)[0] <= 0 for _, _, sg in sigmas(t)):
            return np.inf
        return sum(n[g] * (np.linalg.slogdet(sg)[1] + np.trace(S[g] @ np.linalg.inv(sg)) -
                           np.linalg.slogdet(S[g])[1] - 4) for g, (_, _, sg) in enumerate(sigmas(t)))

    def grad(t):
        out = np.zeros_like(t)
        for g, (L, ph, sg) in enumerate(sigmas(t)):
            si = np.linalg.inv(sg)
            A = n[g] * si @ (sg - S[g]) @ si  # dF = tr(A dSigma)
            k = 2 + 7 * g
            # loadings: dSigma = dL ph L' + L ph dL'
            B = 2 * A @ L @ ph
            out[0] += B[1, 0]
            out[1] += B[3, 1]
            C = L.T @ A @ L
            out[k] += C[0, 0]
            out[k + 1] += 2 * C[0, 1]
            out[k + 2] += C[1, 1]
            out[k + 3:k + 7] += np.diag(A)
        return out

    # from a first factor of half x1's variance: gradient steps, then Newton steps
    t = np.r_[0.5, 1.0]
    for g in range(2):
        t = np.r_[t, [S[g][0, 0] / 2, 0.0, S[g][2, 2] / 2], np.diag(S[g]) / 2]
    for _ in range(200):
        g0 = grad(t)
        h = 1e-6 * np.maximum(np.abs(t), 1e-3)
        H = np.array([(grad(t + e) - grad(t - e)) / (2 * e[i]) for i, e in enumerate(np.diag(h))])
        H = (H + H.T) / 2
        step = np.linalg.solve(H, g0)
        if g0 @ step <= 0:  # not a descent direction yet: a scaled gradient step
            step = g0 / np.abs(np.diag(H)).clip(1e-12)
        # halve the step until the function does not rise
        s = 1.0
        while f(t - s * step) > f(t) + 1e-12 * abs(f(t)) and s > 1e-8:
            s /= 2
        t = t - s * step
        if np.max(np.abs(step)) < 1e-13 * max(1.0, np.max(np.abs(t))):
            break
    return f(t), t[0], t[9]


chisq, lx2, ph11 = fit(groups("schools.dat"))
open("readon_expected.txt", "w").write(f"readon_chisq {chisq:.12g}\nreadon_lx2 {lx2:.12g}\nreadon_ph11 {ph11:.12g}\n")
