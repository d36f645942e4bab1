# Three measures of one quantity, nearly equal (noise 0.0002 beside a spread of 1), each
# missing for every third case and never two together: EM creeps (its rate is the share of
# missing information, close to 1 here) and does not converge in its 500 iterations.
# Run: python3 make_data.py (writes near.dat, missing code -9)
import random

random.seed(5)
rows = []
for i in range(60):
    f = random.gauss(0, 1)
    x = [f + 0.0002 * random.gauss(0, 1) for _ in range(3)]
    x[i % 3] = -9
    rows.append(x)
with open("near.dat", "w") as out:
    for r in rows:
        out.write(" ".join("%.8f" % v if v != -9 else "-9" for v in r) + "\n")
