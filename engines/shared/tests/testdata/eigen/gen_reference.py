#!/usr/bin/env python3
"""Reference eigen-decompositions for eigen_test.cpp, computed at 40 digits with mpmath's
symmetric eigen solver (Debian package python3-mpmath), independently of the C++ code.

Writes matrices.txt beside this script, one block per case:
    case <name> <n> <unique>       unique = 1 when the eigenvectors are determined up to sign
    a <packed lower triangle by rows>
    values <eigenvalues, largest first>
    vectors <n×n by rows; column t belongs to value t; its largest element made positive>
Run: python3 gen_reference.py
"""
import os
import random

import mpmath as mp

mp.mp.dps = 40


def fmt(v):
    return mp.nstr(mp.mpf(v), 25, min_fixed=-1, max_fixed=-1)


def random_symmetric(n, rng):
    m = mp.matrix(n, n)
    for i in range(n):
        for j in range(i + 1):
            v = rng.uniform(-1.0, 1.0)
            m[i, j] = m[j, i] = v
    return m


def from_spectrum(values, rng):
    """Q·diag(values)·Q' with Q orthogonal (Gram-Schmidt of a random matrix)."""
    n = len(values)
    q = mp.qr(mp.matrix([[rng.uniform(-1, 1) for _ in range(n)] for _ in range(n)]))[0]
    m = q * mp.diag(values) * q.T
    for i in range(n):  # exact symmetry of the stored triangle
        for j in range(i):
            m[j, i] = m[i, j]
    return m


def write_case(out, name, m, unique):
    n = m.rows
    # The matrix as it is stored in binary: the reference belongs to these doubles.
    for i in range(n):
        for j in range(n):
            m[i, j] = mp.mpf(float(m[i, j]))
    ev, q = mp.eigsy(m)
    order = sorted(range(n), key=lambda t: -ev[t])
    out.write("case %s %d %d\n" % (name, n, unique))
    out.write("a " + " ".join(repr(float(m[i, j])) for i in range(n) for j in range(i + 1)) + "\n")
    out.write("values " + " ".join(fmt(ev[t]) for t in order) + "\n")
    cols = []
    for t in order:
        col = [q[i, t] for i in range(n)]
        big = max(range(n), key=lambda i: (abs(col[i]), -i))
        sign = -1 if col[big] < 0 else 1
        cols.append([sign * c for c in col])
    out.write("vectors " + " ".join(fmt(cols[t][i]) for i in range(n) for t in range(n)) + "\n")


rng = random.Random(20240611)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "matrices.txt"), "w") as out:
    write_case(out, "random5", random_symmetric(5, rng), 1)
    write_case(out, "random12", random_symmetric(12, rng), 1)
    # The element next to the diagonal of the first column is zero while the column is not.
    write_case(out, "zero_next_to_diagonal",
               mp.matrix([[2, 0, 1, 0.5], [0, 3, 0.2, 0], [1, 0.2, 1, 0], [0.5, 0, 0, 4]]), 1)
    write_case(out, "indefinite6", from_spectrum([5, 2.5, 0.75, -0.5, -1.25, -4], rng), 1)
    write_case(out, "covariance7", from_spectrum([9, 4, 2, 1, 0.5, 0.25, 1e-3], rng), 1)
    write_case(out, "repeated4", from_spectrum([3, 3, 1, 0.5], rng), 0)
