"""The inverse of a symmetric positive-definite matrix whose factor ends in a dense tail, for the
test of the column factor's kernels (estimation_test.cpp, DenseTailAgreesWithTheWholeInverse).

The matrix is A = sum over rows r of b_r b_r' + s I over K = 100 columns: each row r (a line of
rows.txt, its columns) adds the outer product of b_r, b_r[p] = ((7 r + 3 p) mod 11) - 5 for its
p-th column, an integer matrix kept exactly by both sides.  The rows are drawn here once (a
linear congruential generator, no library state): 60 rows of 12 columns among the first 84, which
fill in to a dense tail of more than 64 columns, then 16 rows of 2 columns each pairing one of the
last 16 columns with a column of the first 84, and the last 4 columns in one row together (the
same pattern, one after another in the factor).  The sum has rank below K, so s sets the condition:
s = 1 (well conditioned) and s = 1e-7 (a condition of about 4e9).  For each s the file
inverse_<name>.txt holds s and the log-determinant on its first line, then the lower triangle of
A^-1 by rows, computed with mpmath at 50 digits and printed to 17.
    /usr/bin/python3 make_dense_tail.py   (in this folder)
"""
import mpmath

K = 100
seed = 12345


def draw(n):
    global seed
    seed = (seed * 1103515245 + 12345) % 2**31
    return (seed >> 8) % n


rows = []
for r in range(60):
    cols = []
    while len(cols) < 12:
        c = draw(84)
        if c not in cols:
            cols.append(c)
    rows.append(sorted(cols))
for k in range(84, 100):
    rows.append(sorted([draw(84), k]))
rows.append([96, 97, 98, 99])
with open("rows.txt", "w") as f:
    for cols in rows:
        f.write(" ".join(str(c) for c in cols) + "\n")

mpmath.mp.dps = 50
base = mpmath.zeros(K, K)
for r, cols in enumerate(rows):
    b = [((7 * r + 3 * p) % 11) - 5 for p in range(len(cols))]
    for x, cx in enumerate(cols):
        for y, cy in enumerate(cols):
            base[cx, cy] += b[x] * b[y]

for name, shift in (("well", mpmath.mpf(1)), ("ill", mpmath.mpf("1e-7"))):
    a = base + shift * mpmath.eye(K)
    inverse = a ** -1
    log_det = mpmath.log(mpmath.det(a))
    with open("inverse_%s.txt" % name, "w") as f:
        f.write("%s %s\n" % (mpmath.nstr(shift, 17), mpmath.nstr(log_det, 17)))
        for i in range(K):
            for j in range(i + 1):
                f.write(mpmath.nstr(inverse[i, j], 17, min_fixed=0, max_fixed=0) + "\n")
