# Two units of y = 100*exp(-2*exp(-b3*t)) at t = 0..6 with +-0.5 added alternately, b3 = 0.3
# and 1.5: the second rises so fast that its start value of b3 exceeds the bound 0.9999999
# of a GOMPERTZ fit.
import math

rows = []
n = 0
for unit, b3 in enumerate([0.3, 1.5], 1):
    for t in range(7):
        n += 1
        y = 100 * math.exp(-2 * math.exp(-b3 * t)) + (0.5 if t % 2 else -0.5)
        rows.append(f"{n} {unit} {t} {y:.4f}")
with open("fast.dat", "w") as f:
    f.write("\n".join(rows) + "\n")
