#!/usr/bin/env python3
"""Standard errors of the variance components at the constrained maxima of make_fixture.py
(read back from expected.txt), from the exact likelihood of each school's records
(multivariate normal, gamma at its GLS value), in the free parameters alone: an element held
by ESTTAU is no parameter, elements tied by CONTAU are one parameter (the derivative of V in
it is the sum of theirs). Two informations, each inverted in those parameters:
  expected  I_ab = 1/2 sum_k tr(V_k^-1 V_a V_k^-1 V_b);
  scores    I_ab = sum_k s_ka s_kb, s_ka = 1/2 (r_k' V_k^-1 V_a V_k^-1 r_k - tr(V_k^-1 V_a)),
            r_k the school's residuals from the GLS gamma.
Writes to expected.txt (its lines replaced, the others kept) per model and information the
standard errors of sigma^2, of Tau(pi) (1,1), (2,1), (2,2) and of Tau(beta); a held element
is written as 0 (it has none). Prints beside them what the inverse of the information in
every element would give, for comparison."""
import numpy as np

rows = []
with open("l1.dat") as f:
    for line in f:
        school, cls, x, y = line.split()
        rows.append((school, cls, float(x), float(y)))
expected = {}
with open("expected.txt") as f:
    for line in f:
        key, *values = line.split()
        expected[key] = [float(v) for v in values]

blocks = []
for school in sorted({r[0] for r in rows}):
    sel = [r for r in rows if r[0] == school]
    X = np.array([[1.0, r[2]] for r in sel])
    y = np.array([r[3] for r in sel])
    same = np.array([[a[1] == b[1] for b in sel] for a in sel], dtype=float)
    blocks.append((X, y, same))

# the elements: sigma^2, Tau(pi) (1,1), (2,1), (2,2), Tau(beta)
ELEMENTS = 5


def derivatives(X, same):
    n = len(X)
    units = []
    for a, b in ((0, 0), (1, 0), (1, 1)):
        E = np.zeros((2, 2))
        E[a, b] = E[b, a] = 1.0
        units.append(same * (X @ E @ X.T))
    return [np.eye(n)] + units + [np.ones((n, n))]


def informations(s2, tpi, tb):
    parts = []
    A = np.zeros((2, 2)); c = np.zeros(2)
    for X, y, same in blocks:
        V = s2 * np.eye(len(y)) + same * (X @ tpi @ X.T) + tb * np.ones((len(y), len(y)))
        Vi = np.linalg.inv(V)
        A += X.T @ Vi @ X; c += X.T @ Vi @ y
        parts.append((X, y, Vi, derivatives(X, same)))
    g = np.linalg.solve(A, c)
    expected_info = np.zeros((ELEMENTS, ELEMENTS)); scores = np.zeros((ELEMENTS, ELEMENTS))
    for X, y, Vi, dV in parts:
        r = y - X @ g
        P = [Vi @ d for d in dV]
        s = np.array([0.5 * (r @ p @ Vi @ r - np.trace(p)) for p in P])
        scores += np.outer(s, s)
        for a in range(ELEMENTS):
            for b in range(ELEMENTS):
                expected_info[a, b] += 0.5 * np.trace(P[a] @ P[b])
    return expected_info, scores


def constrained_errors(info, free_of):
    """free_of: per element its parameter, -1 where held."""
    m = max(free_of) + 1
    J = np.zeros((ELEMENTS, m))
    for e, a in enumerate(free_of):
        if a >= 0:
            J[e, a] = 1.0
    cov = J @ np.linalg.inv(J.T @ info @ J) @ J.T
    return np.sqrt(np.diag(cov))


MODELS = (("tied", [0, 1, 2, 1, 3]),   # Tau(pi)(1,1) = Tau(pi)(2,2)
          ("given", [0, 1, -1, 2, -1]),  # Tau(pi)(2,1) = 0, Tau(beta) = 0.5
          ("held", [0, -1, 1, 2, 3]))  # Tau(pi)(1,1) = 1.2

lines = []
for label, free_of in MODELS:
    s2 = expected[label + "_sigma2"][0]
    t = expected[label + "_tau_pi"]
    tpi = np.array([[t[0], t[1]], [t[1], t[2]]])
    tb = expected[label + "_tau_beta"][0]
    infos = dict(zip(("se", "score_se"), informations(s2, tpi, tb)))
    for kind, info in infos.items():
        se = constrained_errors(info, free_of)
        lines.append("%s_%s_sigma2 %.9f" % (label, kind, se[0]))
        lines.append("%s_%s_tau_pi %.9f %.9f %.9f" % (label, kind, se[1], se[2], se[3]))
        lines.append("%s_%s_tau_beta %.9f" % (label, kind, se[4]))
        full = np.sqrt(np.abs(np.diag(np.linalg.inv(info))))
        print("%s %s: free parameters %s; inverse in every element %s" %
              (label, kind, np.round(se, 6), np.round(full, 6)))

mine = {line.split()[0] for line in lines}
with open("expected.txt") as f:
    kept = [line.rstrip("\n") for line in f if line.split()[0] not in mine]
with open("expected.txt", "w") as f:
    f.write("\n".join(kept + lines) + "\n")
