# Each unit's least-squares fit of the Gompertz curve y = b1*exp(-b2*exp(-b3*t)) to fast.dat,
# from the generating values (scipy; run with python3 and numpy/scipy): unit 2's rate exceeds 1
# per unit of time, outside the range [1e-7, 0.9999999] the fit's first steps keep.
import numpy as np
from scipy.optimize import least_squares

d = np.loadtxt("fast.dat")
for unit, start in ((1, [100, 2, 0.3]), (2, [100, 2, 1.5])):
    x = d[d[:, 1] == unit]
    t, y = x[:, 2], x[:, 3]
    fit = least_squares(lambda b: y - b[0] * np.exp(-b[1] * np.exp(-b[2] * t)), start,
                        xtol=1e-15, ftol=1e-15, gtol=1e-15)
    print(unit, " ".join("%.10g" % v for v in fit.x), "rss %.10g" % (2 * fit.cost))
