# Writes slope.gvd (school, y, x) and slope.csv: 20 schools of 8 pupils with a small random
# slope, a model whose IGLS fit needs more than 10 iterations.  Deterministic (seed 35).
import math
import random
import struct

src = open("make_wizards.py").read()
exec(src[src.index("def gvd("):src.index("\nrows = []")])

random.seed(35)
sd = random.choice([0.02, 0.03, 0.04])
rows = []
for s in range(1, 21):
    u0, u1 = random.gauss(0, 0.8), random.gauss(0, sd)
    for k in range(8):
        x = round(random.uniform(-2, 2), 3)
        rows.append([s, round(2 + u0 + (0.5 + u1) * x + random.gauss(0, 0.6), 4), x])
gvd("slope.gvd", ["school", "y", "x"], rows)
