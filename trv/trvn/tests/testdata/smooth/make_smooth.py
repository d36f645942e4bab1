# 20 persons at 8 occasions of smooth growth (intercept, slope and a small curvature of their own,
# a residual of sd 0.003): the unrestricted covariance of the occasions is ill-conditioned
# (eigenvalues from 16 to 3e-6).  Writes l1.dat and l2.dat.   python3 make_smooth.py
import numpy as np
rng = np.random.default_rng(5)
with open('l1.dat', 'w') as f1, open('l2.dat', 'w') as f2:
    for i in range(20):
        a = rng.normal(0, 1.5); b = rng.normal(0, 0.3); c = rng.normal(0, 0.02)
        pid = "P%02d" % (i + 1)
        f2.write("%s 1\n" % pid)
        for t in range(8):
            y = 20 + a + (0.5 + b) * t + c * t * t + rng.normal(0, 0.003)
            ind = [0] * 8; ind[t] = 1
            f1.write("%s %9.4f %2d %s\n" % (pid, y, t, " ".join(map(str, ind))))
