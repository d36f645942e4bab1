# A start for the 60-digit ULS minimisation of uls_reference.py where its own starts do not
# reach the minimum (income times 10^6): a double-precision minimisation of the same function
#   f = 1/4 tr(R^2) + 1/2 d'd,  R = S - Sigma + d d',  d = m - mu
# over the eight parameters of two.ks8 and the four means, in the units of the data:
#   1. least squares of the covariance matrix alone (d = 0; scipy);
#   2. the means moved to their minimum for that Sigma: d = v sqrt(-lambda - 1), lambda and v
#      the lowest eigenvalue and eigenvector of S - Sigma (d = 0 is a saddle when lambda < -1);
#   3. Newton steps on the Hessian J'J + sum r_k H_k (J by complex steps, the second term by
#      differences of J), halved up to eight times, else a Levenberg-Marquardt step with
#      geodesic acceleration, until the Newton step is below 1e-8 of each parameter's scale
#      or no step lowers f.
# Writes uls_start.txt: "inc6" and the twelve values in the units of ca.dat, as uls_reference.py
# takes them (BE, GA(1,2), GA(2,1), PH(1,1), PH(2,1), PH(2,2), PS(1,1), PS(2,2), then the means
# of str, testscr, income, students).
# Run: python3 uls_start.py (numpy and scipy)
import numpy as np
import scipy.optimize as so

rows = np.loadtxt("ca.dat")
IL = np.tril_indices(4)
W = np.where(IL[0] == IL[1], 1 / np.sqrt(2), 1.0)


def sigma(t):
    be, g12, g21, p11, p21, p22, s1, s2 = t[:8]
    A = np.array([[1, 0], [be, 1]], dtype=t.dtype)
    G = np.array([[0, g12], [g21, 0]], dtype=t.dtype)
    Ph = np.array([[p11, p21], [p21, p22]], dtype=t.dtype)
    M = G @ Ph @ G.T + np.diag(np.array([s1, s2], dtype=t.dtype))
    yx = A @ G @ Ph
    return np.block([[A @ M @ A.T, yx], [yx.T, Ph]])


def fit(c3, c4):
    X = np.column_stack([rows[:, 1], rows[:, 0], rows[:, 2] * c3, rows[:, 3] * c4])
    m, S = X.mean(0), np.cov(X.T, ddof=1)

    def resid(t):  # t: eight parameters and the four means
        d = m - t[8:]
        R = S - sigma(t) + np.outer(d, d)
        return np.concatenate([R[IL] * W, d])

    def f(t):
        r = resid(t)
        return 0.5 * r @ r

    def jac(t, h):
        J = np.zeros((14, len(t)))
        for j in range(len(t)):
            u = t.astype(complex)
            u[j] += 1e-30j * h[j]
            J[:, j] = resid(u).imag / (1e-30 * h[j])
        return J

    t = np.array([-1.0, S[3, 0] / S[3, 3], S[2, 1] / S[2, 2], S[2, 2], S[3, 2], S[3, 3], S[0, 0] / 2, S[1, 1] / 2])
    t = so.least_squares(lambda u: (S - sigma(u))[IL] * W, t, method="trf", x_scale="jac",
                         xtol=1e-15, ftol=1e-15, gtol=1e-15).x
    lam, V = np.linalg.eigh(S - sigma(t))
    d = V[:, 0] * np.sqrt(max(-lam[0] - 1, 0.0))
    t = np.concatenate([t, m - d])
    fv, damping, dmax = f(t), 1e-3, np.zeros(len(t))
    for _ in range(200):
        J = jac(t, np.maximum(abs(t), 1e-3))
        r = resid(t)
        g = J.T @ r
        dmax = np.maximum(dmax, (J * J).sum(0))
        sc = 1 / np.sqrt(dmax)
        H = J.T @ J
        for k in range(len(t)):
            e = np.zeros(len(t))
            e[k] = 1e-2 * sc[k]
            H[:, k] += ((jac(t + e, sc) - jac(t - e, sc)) / (2e-2 * sc[k])).T @ r
        Hs = (H + H.T) / 2 * np.outer(sc, sc)
        w, U = np.linalg.eigh(Hs)
        took = False
        if w[0] > 0:
            p = -U @ ((U.T @ (g * sc)) / w)
            for a in 0.5 ** np.arange(8):
                u = t + a * p * sc
                if f(u) < fv:
                    took, step = True, np.max(abs(a * p))
                    break
        if not took:
            for _ in range(60):
                A = J.T @ J + damping * np.diag(dmax)
                v = -np.linalg.solve(A, g)
                rvv = 2 / 0.1 * ((resid(t + 0.1 * v) - r) / 0.1 - J @ v)
                acc = -np.linalg.solve(A, J.T @ rvv)
                u = t + v + acc / 2
                if f(u) < fv and 2 * np.sqrt(dmax @ acc**2) <= 0.75 * np.sqrt(dmax @ v**2):
                    break
                damping *= 2
            else:
                break  # nothing lowers f: the minimum to rounding
            damping /= 3
            step = 1.0
        t, fv = u, f(u)
        if step < 1e-8:
            break
    # in the units of ca.dat, those of the parameters of uls_reference.py
    return t / np.array([1, 1 / c4, 1 / c3, c3 * c3, c3 * c4, c4 * c4, 1, 1, 1, 1, c3, c4])


with open("uls_start.txt", "w") as fh:
    fh.write("inc6 " + " ".join("%.17g" % v for v in fit(1e6, 1)) + "\n")
