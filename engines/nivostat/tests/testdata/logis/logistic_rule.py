"""The likelihood of a logistic curve model's ML stage under its Gauss-Hermite rule, its maximum
and the standard errors of the report's information, in numpy (ml_reference.py gives the
definitions)."""
import math

import numpy as np

NAMES = ["b1", "b2", "b3", "u1,u1", "u2,u1", "u2,u2", "u3,u1", "u3,u2", "u3,u3", "Sigma**2"]


def read_units(path, factor):
    """The units of a data file of records (obs unit t y), the responses times factor."""
    data = np.loadtxt(path)
    units = []
    for j in np.unique(data[:, 1]):
        rows = data[data[:, 1] == j]
        units.append((rows[:, 2], rows[:, 3] * factor))
    return units


GRID = None


def use_points(q):
    """The q-point Gauss-Hermite product grid of the rule (nodes Z, weights W)."""
    global GRID
    nodes, weights = np.polynomial.hermite.hermgauss(q)
    za, zb = np.meshgrid(nodes, nodes, indexing="ij")
    GRID = (np.column_stack([za.ravel(), zb.ravel()]), np.outer(weights, weights).ravel())


def unpack(v):
    beta = np.array(v[0:3])
    phi = np.zeros((3, 3))
    phi[np.tril_indices(3)] = v[3:9]
    phi = phi + phi.T - np.diag(np.diag(phi))
    return beta, phi, v[9]


def rule(units, v, moments=False):
    """-2 ln L of the rule at natural parameters v; with moments also every unit's posterior
    mean, covariance and expected residual sum of squares."""
    Z, W = GRID
    beta, phi, s2 = unpack(v)
    prec = np.linalg.inv(phi)
    lo = np.linalg.cholesky(2.0 * np.linalg.inv(prec[1:, 1:]))
    snn = phi[1:, 1:]
    b = phi[0, 1:] @ np.linalg.inv(snn)
    cv = phi[0, 0] - b @ phi[1:, 0]
    u = Z @ lo.T
    rate = u + beta[1:]
    ma = beta[0] + u @ b
    sinv = np.linalg.inv(snn)
    lphi = -0.5 * np.sum((u @ sinv) * u, axis=1) - 0.5 * math.log(np.linalg.det(snn)) - math.log(2.0 * math.pi)
    base = np.log(W) + np.sum(Z**2, axis=1) + math.log(abs(np.linalg.det(lo))) + lphi
    total = 0.0
    out = []
    for t, y in units:
        n = len(t)
        f = 1.0 / (1.0 + np.exp(rate[:, [0]] - np.outer(rate[:, 1], t)))
        res = y[None, :] - f * ma[:, None]
        ff = np.sum(f * f, axis=1)
        fr = np.sum(f * res, axis=1)
        ld = -0.5 * (n * math.log(2.0 * math.pi * s2) + np.log1p(cv * ff / s2)) - 0.5 * (
            np.sum(res * res, axis=1) / s2 - cv * fr**2 / (s2 * (s2 + cv * ff)))
        e = ld + base
        top = e.max()
        h = np.exp(e - top)
        lik = h.sum()
        total += -2.0 * (top + math.log(lik))
        if moments:
            h = h / lik
            pa = 1.0 / cv + ff / s2
            ea = (ma / cv + f @ y / s2) / pa
            eaa = 1.0 / pa + ea * ea
            theta = np.column_stack([ea, rate])
            m = h @ theta
            second = (theta * h[:, None]).T @ theta
            second[0, 0] = h @ eaa
            rss = y @ y - 2.0 * h @ ((f @ y) * ea) + h @ (ff * eaa)
            out.append((m, second - np.outer(m, m), rss))
    return (total, out) if moments else total


def stencil(fn, v, i, h):
    """The derivative of fn in coordinate i by fourth-order central differences. The rule's
    likelihood ripples on the scale of its node spacing, so that its third derivatives are
    large: h is a thousandth of a standard error, where the fourth-order error is below 1e-9 of
    a standard error and a difference of second order would be 1e-5 off."""
    e = np.zeros(len(v))
    e[i] = h
    return (8.0 * (fn(v + e) - fn(v - e)) - (fn(v + 2.0 * e) - fn(v - 2.0 * e))) / (12.0 * h)


def hessian(fn, v, h):
    n = len(v)
    hm = np.zeros((n, n))
    for i in range(n):
        for j in range(i + 1):
            ei = np.zeros(n)
            ej = np.zeros(n)
            ei[i] = h[i]
            ej[j] = h[j]
            hm[i, j] = hm[j, i] = (fn(v + ei + ej) - fn(v + ei - ej) - fn(v - ei + ej) + fn(v - ei - ej)) / (
                4.0 * h[i] * h[j])
    return hm


def newton(fn, v):
    """Newton steps on fn from v, on its Hessian and a gradient by fourth-order differences,
    until every step is below 1e-11 of its standard error; the point and the standard errors."""
    h = 1.0e-4 * np.maximum(np.abs(v), 1.0e-3)
    for _ in range(30):
        hm = hessian(fn, v, h)
        se = np.sqrt(np.diag(np.linalg.inv(hm / 2.0)))
        g = np.array([stencil(fn, v, i, 1.0e-3 * se[i]) for i in range(len(v))])
        step = -np.linalg.solve(hm, g)
        v = v + step
        h = 1.0e-3 * se
        if np.max(np.abs(step) / se) < 1.0e-11:
            break
    return v, se


def maximum(units, v):
    return newton(lambda x: rule(units, x), v)


def to_factors(v):
    """beta, the factors of Phi = A D A' (ln d on the diagonal, A below it, packed by rows), s2."""
    beta, phi, s2 = unpack(v)
    lo = np.linalg.cholesky(phi)
    d = np.diag(lo) ** 2
    a = lo / np.diag(lo)
    f = [np.log(d[i]) if i == j else a[i, j] for i in range(3) for j in range(i + 1)]
    return np.concatenate([beta, f, [s2]])


def from_factors(w):
    a = np.eye(3)
    d = np.zeros(3)
    k = 3
    for i in range(3):
        for j in range(i + 1):
            if i == j:
                d[i] = math.exp(w[k])
            else:
                a[i, j] = w[k]
            k += 1
    phi = a @ np.diag(d) @ a.T
    return np.concatenate([w[0:3], phi[np.tril_indices(3)], [w[9]]])


def maximum_factored(units, v):
    """maximum() in the factors of Phi, where a Phi near singular keeps its Newton steps inside
    the parameter space; the natural parameters of the maximum."""
    w, _ = newton(lambda x: rule(units, from_factors(x)), to_factors(v))
    return from_factors(w)


def information(units, v):
    """The report's information matrix of f in the natural parameters (Phi packed, beta, s2)."""
    beta, phi, s2 = unpack(v)
    nu = len(units)
    m_obs = sum(len(t) for t, _ in units)
    prec = np.linalg.inv(phi)

    def sums(s):
        w = np.array(v, dtype=float)
        w[9] = s
        _, mom = rule(units, w, moments=True)
        mbar = sum(m for m, _, _ in mom) / nu
        sbar = sum(vj + np.outer(m - beta, m - beta) for m, vj, _ in mom) / nu
        return mbar, sbar, mom

    mbar, sbar, mom = sums(s2)
    hh = 1.0e-4 * s2
    dm = np.zeros(3)
    ds = np.zeros((3, 3))
    for k, a in [(1, 8.0), (2, -1.0)]:
        mp, sp, _ = sums(s2 + k * hh)
        mm, sm, _ = sums(s2 - k * hh)
        dm += a * (mp - mm)
        ds += a * (sp - sm)
    dm /= 12.0 * hh
    ds /= 12.0 * hh
    pairs = [(i, j) for i in range(3) for j in range(i + 1)]
    p = len(pairs)
    np_ = p + 3 + 1
    hm = np.zeros((np_, np_))
    sum_c = np.zeros((3, 3))
    for _, vj, _ in mom:
        cj = phi - vj
        sum_c += cj
        bj = prec @ cj @ prec
        for a, (i, j) in enumerate(pairs):
            for b, (k, l) in enumerate(pairs):
                w = 0.5 if i == j and k == l else (1.0 if (i == j) != (k == l) else 2.0)
                hm[a, b] += w * (bj[i, k] * bj[j, l] + bj[j, k] * bj[i, l]) / nu
    hm[p:p + 3, p:p + 3] = 2.0 / nu * prec @ sum_c @ prec
    rphi = prec @ ds @ prec
    for a, (i, j) in enumerate(pairs):
        hm[np_ - 1, a] = hm[a, np_ - 1] = rphi[i, j] * (-1.0 if i == j else -2.0)
    row = -2.0 * prec @ dm
    hm[np_ - 1, p:p + 3] = row
    hm[p:p + 3, np_ - 1] = row
    s2_new = sum(rss for _, _, rss in mom) / m_obs
    hm[np_ - 1, np_ - 1] = abs((2.0 * s2_new - s2) * (m_obs / nu) / s2**3)
    cov = np.linalg.inv(hm)
    se = np.sqrt(2.0 * np.diag(cov) / nu)
    # reorder from (Phi, beta, s2) to (beta, Phi, s2)
    return np.concatenate([se[p:p + 3], se[:p], se[np_ - 1:]])


def report(units, v):
    """Prints -2 ln L at v, the estimates and the standard errors of the report's information."""
    se = information(units, v)
    print("-2 ln L %.9f" % rule(units, v))
    for name, value, s in zip(NAMES, v, se):
        print("%s %.12g se %.12g" % (name, value, s))
