"""Writes long.dat (50 cases of 200 variables, one case per line of about 1200 characters,
two decimals) and prints numpy's N - 1 covariances of the values as written, for the test of
records longer than 1024 characters (data_lines_test.cpp): the variances, the covariances of
neighbouring variables and those with the first variable, "i j value" a line.
Usage: /usr/bin/python3 make_data.py > expected.txt"""
import numpy as np

rng = np.random.default_rng(20261215)
x = np.round(rng.normal(size=(50, 200)) + 0.3 * rng.normal(size=(50, 1)), 2)
with open("long.dat", "w") as f:
    for row in x:
        f.write(" ".join("%.2f" % v for v in row) + "\n")
data = np.loadtxt("long.dat")
cov = np.cov(data, rowvar=False)
pairs = [(i, i) for i in range(200)] + [(i, i - 1) for i in range(1, 200)] + \
        [(i, 0) for i in range(2, 200)]
for i, j in pairs:
    print("%d %d %.17g" % (i + 1, j + 1, cov[i, j]))
