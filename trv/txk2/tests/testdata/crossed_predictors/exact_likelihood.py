# -2 ln L of a linear crossed model at given variances, with the GLS gammas:
#   python3 exact.py cells.dat independent|cumulative sigma2 tau_rows tau_columns cols...
# cells.dat: row ID, column ID, then the level-1 variables (outcome last); cols: 0-based predictor indices
import sys, numpy as np
path, kind = sys.argv[1], sys.argv[2]
s2, tr, tc = map(float, sys.argv[3:6])
pred = [int(a) for a in sys.argv[6:]]
rows, cols, vals = [], [], []
for line in open(path):
    f = line.split(); rows.append(f[0]); cols.append(f[1]); vals.append([float(v) for v in f[2:]])
vals = np.array(vals); n = len(rows)
y = vals[:, -1]; X = np.column_stack([np.ones(n)] + [vals[:, k] for k in pred])
ru = sorted(set(rows)); cu = sorted(set(cols))
Zr = np.zeros((n, len(ru))); Zc = np.zeros((n, len(cu)))
for i in range(n): Zr[i, ru.index(rows[i])] = 1
for i in range(n):
    if kind == 'cumulative':
        for j in range(i, -1, -1):
            if rows[j] != rows[i]: break
            Zc[i, cu.index(cols[j])] = 1
    else:
        Zc[i, cu.index(cols[i])] = 1
V = s2 * np.eye(n) + tr * Zr @ Zr.T + tc * Zc @ Zc.T
Vi = np.linalg.inv(V)
g = np.linalg.solve(X.T @ Vi @ X, X.T @ Vi @ y)
res = y - X @ g
dev = n * np.log(2 * np.pi) + np.linalg.slogdet(V)[1] + res @ Vi @ res
print("deviance %.6f" % dev, "gammas", " ".join("%.6f" % v for v in g))
