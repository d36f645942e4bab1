# Bernoulli pairs: 60 units of 2 records, logit P(y = 1) = -0.3 + 0.8 x + u, x standard normal,
# u ~ N(0, 0.36) (numpy, seed 11).  The quasi-likelihood fixed point holds the unit variance at 0,
# while the quadrature likelihood rises from 0 and has its maximum at a variance of 1.09e-4
# (reference.R).  Writes l1.dat and l2.dat.  numpy only.  Run: /usr/bin/python3 make_fixture.py
import numpy as np

rng = np.random.default_rng(11)
J, n, sd = 60, 2, 0.6
u = rng.normal(0, sd, J)
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2:
    for j in range(J):
        l2.write("%4d%4.1f\n" % (j + 1, 1.0))
        for i in range(n):
            x = round(rng.standard_normal(), 3)
            p = 1 / (1 + np.exp(-(-0.3 + 0.8 * x + u[j])))
            l1.write("%4d%2d%8.3f\n" % (j + 1, int(rng.random() < p), x))
