# Writes the data sets of the wizard tests as GVD files (and CSV copies for the R reference):
# school.gvd (school, y, x), growth.gvd (child, height, age, sex), counts.gvd (count, age,
# region, logt, str, psu, w).  Deterministic: a linear congruential generator and Box-Muller,
# each data set from its own seed.
import math
import struct

state = 12345


def uniform():
    global state
    state = (1103515245 * state + 12345) % 2147483648
    return (state + 0.5) / 2147483648


def seed(value):
    global state
    state = value


def normal():
    return math.sqrt(-2.0 * math.log(uniform())) * math.cos(2.0 * math.pi * uniform())


def gvd(path, names, rows):
    b = b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0")
    b += struct.pack("<8i", *([0] * 8)) + struct.pack("<2i", len(rows), len(names))
    b += struct.pack("<5d", *([-9.999e301] * 5)) + struct.pack("<d", -999999.0) + struct.pack("<2i", 1, 0)
    for n in names:
        b += n.encode().ljust(8, b"\0") + b"\0" * 32 + struct.pack("<i", 1)
        b += struct.pack("<5d", *([-9.999e301] * 5)) + struct.pack("<i", 0) + b"\0" * 180
    for r in rows:
        b += struct.pack("<%dd" % len(r), *r)
    open(path, "wb").write(b)
    with open(path.replace(".gvd", ".csv"), "w") as f:
        f.write(",".join(names) + "\n")
        for r in rows:
            f.write(",".join("%.10g" % v for v in r) + "\n")


rows = []
for s in range(1, 13):
    u0, u1 = 0.8 * normal(), 0.3 * normal()
    for i in range(10):
        x = round(4.0 * uniform() - 2.0, 3)
        rows.append([s, round(2.0 + u0 + (0.5 + u1) * x + 0.6 * normal(), 4), x])
gvd("school.gvd", ["school", "y", "x"], rows)

# Every child's curve has its own final height, age at half of it and rate, so that the MAP
# stage's population covariance matrix of the three coefficients has a positive definite solution.
seed(20261217)
rows = []
for c in range(1, 21):
    sex = c % 2
    a = 170.0 + 8.0 * sex + 4.0 * normal()
    mid = 6.0 + 0.5 * sex + 0.6 * normal()
    rate = (1.0 + 0.1 * normal()) / 3.0
    for age in range(2, 20, 2):
        h = a / (1.0 + math.exp(-(age - mid) * rate)) + 1.0 * normal()
        rows.append([c, round(h, 3), age, sex])
gvd("growth.gvd", ["child", "height", "age", "sex"], rows)

seed(1506934097)
rows = []
for h in range(1, 4):
    for p in range(1, 5):
        psu = (h - 1) * 4 + p
        re = 0.2 * normal()
        for i in range(8):
            age = round(20 + 40 * uniform(), 1)
            region = 1 + int(3 * uniform())
            logt = round(math.log(1.0 + 4.0 * uniform()), 4)
            mu = math.exp(-1.0 + 0.02 * age + 0.3 * (region == 2) - 0.4 * (region == 3) + logt + re)
            # Poisson draw by inversion
            u, k, q = uniform(), 0, math.exp(-mu)
            cum = q
            while u > cum and k < 200:
                k += 1
                q *= mu / k
                cum += q
            rows.append([k, age, region, logt, h, psu, round(0.5 + uniform(), 3)])
gvd("counts.gvd", ["count", "age", "region", "logt", "str", "psu", "w"], rows)
