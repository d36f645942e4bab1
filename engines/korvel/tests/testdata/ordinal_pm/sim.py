# Eight ordinal items (five categories) of two correlated factors (r = 0.4), 1000 cases,
# fixed seed; plain Python so that the data come out the same everywhere.
import bisect, math, random
rng = random.Random(8601)
lam = [.7, .6, .75, .55, .65, .7, .5, .6]
th = [[-1.5, -.5, .4, 1.3], [-1.2, -.2, .7, 1.6], [-1.8, -.7, .2, 1.1], [-1, 0, 1, 1.8]]
with open("items.dat", "w") as out:
    for _ in range(1000):
        z1, z2 = rng.gauss(0, 1), rng.gauss(0, 1)
        f = (z1, 0.4 * z1 + math.sqrt(1 - 0.16) * z2)
        row = []
        for j in range(8):
            x = lam[j] * f[j // 4] + math.sqrt(1 - lam[j] ** 2) * rng.gauss(0, 1)
            row.append(bisect.bisect_left(th[j % 4], x) + 1)
        out.write(" ".join(map(str, row)) + "\n")
