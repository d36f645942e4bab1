# The maximum of the unrestricted model of a balanced design (every person at every occasion,
# one design X for all): Khatri's closed form, beta = (X'S^-1X)^-1 X'S^-1 ybar with S the
# covariance of the persons' profiles (divided by N), Sigma = the mean of (y_i - X beta)(y_i - X beta)',
# -2 ln L = N (T ln 2 pi + ln|Sigma| + T).   python3 unrestricted_closed_form.py l1.dat
import sys, numpy as np
rows = [l.split() for l in open(sys.argv[1])]
ids = sorted(set(r[0] for r in rows))
T = 8
Y = np.array([[float(r[1]) for r in rows if r[0] == i] for i in ids])
X = np.column_stack([np.ones(T), np.arange(T)])
N = len(ids)
ybar = Y.mean(axis=0)
S = (Y - ybar).T @ (Y - ybar) / N
Si = np.linalg.inv(S)
beta = np.linalg.solve(X.T @ Si @ X, X.T @ Si @ ybar)
E = Y - X @ beta
Sigma = E.T @ E / N
dev = N * (T * np.log(2 * np.pi) + np.linalg.slogdet(Sigma)[1] + T)
w = np.linalg.eigvalsh(Sigma)
print("unrestricted_deviance %.6f" % dev)
print("unrestricted_gamma %.6f %.6f" % tuple(beta))
print("sigma_eigenvalues %.6g %.6g" % (w.max(), w.min()))
