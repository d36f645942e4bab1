"""Independent reference for the bootstrap fixture.

Writes data.raw (40 cases of 3 continuous variables) once, then replays the bootstrap
draws of the job (seed IX=12345, 50 samples, sample fraction 1): the multiplicative
congruential generator seed <- 16807 seed mod (2^31 - 1), u = seed * 4.656612875E-10,
case number int(u * M + 1) capped at M. Per sample it computes the correlation matrix
(packed lower triangle by rows, diagonal included) and the means in double precision, and
the means over the samples. Output: reference.txt, one line per item:
  sample_K v1 v2 ...   (the six matrix values of sample K)
  means_K m1 m2 m3
  sds_K s1 s2 s3       (the standard deviations, divisor n - 1)
  mean_matrix ...      (average of the sample matrices)
  mean_means ...
  real_matrix ...      (correlations of the data themselves)
  acm ...              (0.8 x the cross products of the off-diagonal sample correlations about
                        their means, packed: the factor is SF NO / S = 40 / 50)
  avr ...              (the same for the squares)
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def make_data():
    path = os.path.join(HERE, "data.raw")
    if os.path.exists(path):
        return
    rnd = random.Random(20240611)
    rows = []
    for _ in range(40):
        z = rnd.gauss(0.0, 1.0)
        a = z + rnd.gauss(0.0, 1.0)
        b = 0.6 * z + rnd.gauss(0.0, 1.0)
        c = rnd.gauss(0.0, 1.0) - 0.3 * a
        rows.append("%.3f %.3f %.3f" % (a, b, c))
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")


def rows():
    with open(os.path.join(HERE, "data.raw")) as f:
        return [[float(t) for t in line.split()] for line in f if line.strip()]


def correlations(sample):
    n = len(sample)
    k = len(sample[0])
    m = [sum(r[i] for r in sample) / n for i in range(k)]
    cov = [[sum((r[i] - m[i]) * (r[j] - m[j]) for r in sample) / (n - 1) for j in range(k)] for i in range(k)]
    out = []
    for i in range(k):
        for j in range(i + 1):
            out.append(1.0 if i == j else cov[i][j] / math.sqrt(cov[i][i] * cov[j][j]))
    return out, m


def main():
    make_data()
    data = rows()
    big_m = len(data)
    seed = 12345
    lines = []
    mats, means = [], []
    for s in range(50):
        drawn = []
        for _ in range(big_m):
            seed = (16807 * seed) % 2147483647
            u = seed * 4.656612875e-10
            drawn.append(data[min(int(u * big_m + 1), big_m) - 1])
        mat, m = correlations(drawn)
        mats.append(mat)
        means.append(m)
        lines.append("sample_%d " % (s + 1) + " ".join("%.10f" % v for v in mat))
        lines.append("means_%d " % (s + 1) + " ".join("%.10f" % v for v in m))
        sds = [math.sqrt(sum((r[i] - m[i]) ** 2 for r in drawn) / (len(drawn) - 1)) for i in range(len(m))]
        lines.append("sds_%d " % (s + 1) + " ".join("%.10f" % v for v in sds))
    avg = [sum(col) / len(mats) for col in zip(*mats)]
    avg_m = [sum(col) / len(means) for col in zip(*means)]
    lines.append("mean_matrix " + " ".join("%.10f" % v for v in avg))
    lines.append("mean_means " + " ".join("%.10f" % v for v in avg_m))
    real, _ = correlations(data)
    lines.append("real_matrix " + " ".join("%.10f" % v for v in real))
    off = [[m[1], m[3], m[4]] for m in mats]
    mo = [sum(c) / len(off) for c in zip(*off)]
    factor = 1.0 * len(data) / len(off)
    acm = []
    for a in range(3):
        for b in range(a + 1):
            acm.append(factor * sum((x[a] - mo[a]) * (x[b] - mo[b]) for x in off))
    avr = [factor * sum((x[a] - mo[a]) ** 2 for x in off) for a in range(3)]
    lines.append("acm " + " ".join("%.12g" % v for v in acm))
    lines.append("avr " + " ".join("%.12g" % v for v in avr))
    with open(os.path.join(HERE, "reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
