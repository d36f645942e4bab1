#!/usr/bin/env python3
"""Reference values for the data-pass tests, computed from d.raw and m.raw with plain Python
(late.raw holds m.raw's cases, the complete ones first).

Writes reference.txt: one line per quantity, its name and its values (packed lower
triangles by rows for matrices). Run from this folder: python3 make_reference.py
"""
import math

MISS = -9.0


def rows(name):
    with open(name) as f:
        return [[float(t) for t in line.split()] for line in f if line.strip()]


def packed(f, n):
    return [f(i, j) for i in range(n) for j in range(i + 1)]


def mean(v):
    return sum(v) / len(v)


def cov(a, b):
    ma, mb = mean(a), mean(b)
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / (len(a) - 1)


d = rows("d.raw")
m = rows("m.raw")
out = []


def put(name, values):
    out.append(name + " " + " ".join("%.17g" % v for v in values))


cols = list(zip(*d))
n = len(d)
put("cm_d", packed(lambda i, j: cov(cols[i], cols[j]), 3))
put("mm_d", packed(lambda i, j: sum(x * y for x, y in zip(cols[i], cols[j])) / n, 3))
aug = [r + [1.0] for r in d]
acols = list(zip(*aug))
put("am_d", packed(lambda i, j: sum(x * y for x, y in zip(acols[i], acols[j])) / n, 4))
put("means_d", [mean(c) for c in cols])
put("sc_rows", [k + 1 for k, r in enumerate(d) if 2.00001 <= r[0] <= 8.99999])

# m.raw with the missing code -9: counts per variable, listwise covariances and means.
put("missing_m", [sum(1 for r in m if r[i] == MISS) for i in range(3)])
complete = [r for r in m if MISS not in r]
put("complete_m", [k + 1 for k, r in enumerate(m) if MISS not in r])
ccols = list(zip(*complete))
put("cm_listwise_m", packed(lambda i, j: cov(ccols[i], ccols[j]), 3))
put("means_listwise_m", [mean(c) for c in ccols])
put("sd_listwise_m", [math.sqrt(cov(c, c)) for c in ccols])


# Pairwise correlations: each pair over the cases that have both values.
def pair(i, j):
    if i == j:
        return 1.0
    both = [(r[i], r[j]) for r in m if r[i] != MISS and r[j] != MISS]
    a, b = [x for x, _ in both], [y for _, y in both]
    return cov(a, b) / math.sqrt(cov(a, a) * cov(b, b))


put("km_pairwise_m", packed(pair, 3))


# Pairwise covariances: each pair (each variance) over the cases that have both values.
def pair_cov(i, j):
    both = [(r[i], r[j]) for r in m if r[i] != MISS and r[j] != MISS]
    return cov([x for x, _ in both], [y for _, y in both])


put("cm_pairwise_m", packed(pair_cov, 3))

with open("reference.txt", "w") as f:
    f.write("\n".join(out) + "\n")
