"""The exact optimum of two.ks8 (a two-group regression of salary on phd and service, the slopes
equal across the groups, intercepts, covariances of the x-variables and error variances free, ML
of the covariance matrices with divisor N - 1) and the RMR, SRMR and GFI of each group there, with
salary multiplied by each factor given. With the x-covariances free the fit of the x-part is
exact (PHI = S_xx), so the slopes minimise sum_g (N_g - 1) log psi_g(gamma), psi_g the residual
variance of y given x: solved by iterating gamma = (sum w_g S_xx / psi_g)^-1 sum w_g s_xy / psi_g
to the last bit. The fitted matrix is then Sigma_xx = S_xx, sigma_xy = S_xx gamma,
sigma_yy = gamma' S_xx gamma + psi; the SRMR divides by the fitted variances. Prints "name value" lines (expected.txt).
Usage: python3 reference.py [factor ...]   (default: 1 0.001)"""
import sys
import numpy as np


def moments(path, factor):
    d = np.loadtxt(path)
    y = d[:, 2] * factor
    x = d[:, :2]
    z = np.column_stack([y, x])
    return np.cov(z, rowvar=False, ddof=1), len(d)


def fit(groups):
    w = [n - 1 for _, n in groups]
    gamma = np.zeros(2)
    for _ in range(200):
        psi = [s[0, 0] - 2 * gamma @ s[1:, 0] + gamma @ s[1:, 1:] @ gamma for s, _ in groups]
        a = sum(wg * s[1:, 1:] / p for wg, (s, _), p in zip(w, groups, psi))
        b = sum(wg * s[1:, 0] / p for wg, (s, _), p in zip(w, groups, psi))
        new = np.linalg.solve(a, b)
        if np.array_equal(new, gamma):
            break
        gamma = new
    return gamma


def statistics(s, gamma):
    psi = s[0, 0] - 2 * gamma @ s[1:, 0] + gamma @ s[1:, 1:] @ gamma
    sigma = s.copy()
    sigma[1:, 0] = sigma[0, 1:] = s[1:, 1:] @ gamma
    sigma[0, 0] = gamma @ s[1:, 1:] @ gamma + psi
    r = s - sigma
    low = np.tril_indices(3)
    rmr = np.sqrt(np.mean(r[low] ** 2))
    sd = np.sqrt(np.diag(sigma))
    srmr = np.sqrt(np.mean((r / np.outer(sd, sd))[low] ** 2))
    si = np.linalg.inv(sigma)
    a = si @ s - np.eye(3)
    gfi = 1 - np.trace(a @ a) / np.trace((si @ s) @ (si @ s))
    return rmr, srmr, gfi


for factor in [float(f) for f in sys.argv[1:]] or [1.0, 0.001]:
    groups = [moments(p, factor) for p in ("salA.dat", "salB.dat")]
    gamma = fit(groups)
    print(f"x{factor:g}.gamma1 {gamma[0]:.12g}")
    print(f"x{factor:g}.gamma2 {gamma[1]:.12g}")
    for g, (s, _) in enumerate(groups, 1):
        rmr, srmr, gfi = statistics(s, gamma)
        print(f"x{factor:g}.rmr{g} {rmr:.15g}")
        print(f"x{factor:g}.srmr{g} {srmr:.15g}")
        print(f"x{factor:g}.gfi{g} {gfi:.15g}")
