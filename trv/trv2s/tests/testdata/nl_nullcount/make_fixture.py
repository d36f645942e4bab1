# Poisson counts without variation between units: 30 units of 8 records, log E(y) = ln m + 0.2 +
# 0.5 x with an exposure m in [1, 3) and x standard normal (numpy, seed given below); seeds are
# tried in turn until the likelihood falls from tau = 0 into tau > 0 (the one-sided derivative of
# the Poisson random-intercept likelihood there, 1/2 sum over the units of (s_j^2 - sum of mu),
# s_j the unit's sum of y - mu at the Poisson regression's maximum, is negative).  Writes l1.dat
# and l2.dat.  numpy only.  Run: /usr/bin/python3 make_fixture.py
import numpy as np

J, n = 30, 8
for seed in range(1, 1000):
    rng = np.random.default_rng(seed)
    x = np.round(rng.standard_normal(J * n), 3)
    m = np.round(1.0 + 2.0 * rng.random(J * n), 2)
    unit = np.repeat(np.arange(J), n)
    y = rng.poisson(m * np.exp(0.2 + 0.5 * x))
    X = np.column_stack([np.ones(J * n), x])
    b = np.zeros(2)
    for _ in range(100):
        mu = m * np.exp(X @ b)
        step = np.linalg.solve(X.T @ (X * mu[:, None]), X.T @ (y - mu))
        b += step
        if np.max(np.abs(step)) < 1e-14:
            break
    mu = m * np.exp(X @ b)
    slope = 0.5 * sum((y[unit == j] - mu[unit == j]).sum() ** 2 - mu[unit == j].sum() for j in range(J))
    if slope < -5.0:
        break
print("seed", seed, "slope", slope)
with open("l1.dat", "w") as l1, open("l2.dat", "w") as l2:
    for j in range(J):
        l2.write("%4d%4.1f\n" % (j + 1, 1.0))
    for i in range(J * n):
        l1.write("%4d%4d%6.2f%8.3f\n" % (unit[i] + 1, y[i], m[i], x[i]))
