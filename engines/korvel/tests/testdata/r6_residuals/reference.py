#!/usr/bin/env python3
"""Expected residual section of the three-factor model of the shared reference
hs1939_cfa_ml.txt (hsres.ks8: the same model with OU RS), from the reference's estimates.

  Sigma-hat = L Phi L' + Theta from the reference's estimates; residuals S - Sigma-hat with S
  the reference's covariance matrix (divisor N - 1); chi-square multiplier n = N - 1 = 300.
  Standardized residual of the moment a = (i, j): r_a / sqrt(v_a),
    v_a = (Gamma_aa - D_a V D_a') / n,
  Gamma the normal-theory covariance matrix of the sample moments at Sigma-hat
  (sigma_ik sigma_jl + sigma_il sigma_jk), D the derivatives of the moments with respect to
  the 21 free parameters (central differences at 40 digits), V = (D' Gamma^-1 D)^-1 with
  Gamma inverted numerically; 0 where v_a <= 1e-10.
  Summary: smallest, median (statistics.median) and largest of the 45 packed values.
  Stem-and-leaf lines: the display's rules written out again here, from the values above.

  Q-plot rows: the plot's rules written out again, from the standardized residuals.
  Covariances of x-variables and factors: L Phi; variances of the estimates: the squares of the
  reference's standard errors.

Writes expected.txt ("name value"; SIG_i_j, RES_i_j, STD_i_j, the summaries, COVXK_i_k,
SE2_k), stem_fitted.txt, stem_standardized.txt (the display lines) and qplot.txt (the 45
rows of the Q-plot)."""
import math
import statistics

import mpmath as mp

mp.mp.dps = 40
N = 301
n = N - 1
p = 9

S = [
    [1.36289771, 0.40872922, 0.58183234, 0.5065178, 0.4420843, 0.4563242, 0.08504796, 0.2647171, 0.4598664],
    [0.40872922, 1.38638981, 0.45256748, 0.2096197, 0.2117947, 0.2483697, -0.09707352, 0.1100249, 0.2448228],
    [0.58183234, 0.45256748, 1.27911441, 0.2088635, 0.1126706, 0.2449227, 0.08863631, 0.2130304, 0.3750988],
    [0.50651777, 0.20961974, 0.20886352, 1.3551667, 1.1014119, 0.8985007, 0.22047504, 0.1260120, 0.2441739],
    [0.44208425, 0.21179471, 0.11267061, 1.1014119, 1.6653184, 1.0179058, 0.14347621, 0.1812072, 0.2962255],
    [0.45632416, 0.24836974, 0.24492267, 0.8985007, 1.0179058, 1.2003462, 0.14455865, 0.1659824, 0.2367836],
    [0.08504796, -0.09707352, 0.08863631, 0.2204750, 0.1434762, 0.1445586, 1.18708326, 0.53702936, 0.37454153],
    [0.26471711, 0.11002492, 0.21303038, 0.1260120, 0.1812072, 0.1659824, 0.53702936, 1.0253894, 0.4588410],
    [0.45986636, 0.24482284, 0.37509876, 0.2441739, 0.2962255, 0.2367836, 0.37454153, 0.4588410, 1.0183872],
]
S = [[mp.mpf(str(x)) for x in row] for row in S]

# reference estimates: the six free loadings, the factor covariance matrix, the error variances
theta0 = [0.5535006, 0.7293700, 1.1130770, 0.9261464, 1.1799510, 1.0815300,
          0.8120143, 0.4095933, 0.9827558, 0.2630988, 0.1740729, 0.3850268,
          0.5508839, 1.1376160, 0.8471381, 0.3724102, 0.4477426, 0.3573899, 0.8020563, 0.4893227, 0.5680184]
theta0 = [mp.mpf(str(x)) for x in theta0]


def loadings(t):
    lam = [[0] * 3 for _ in range(p)]
    lam[0][0] = lam[3][1] = lam[6][2] = 1
    lam[1][0], lam[2][0], lam[4][1], lam[5][1], lam[7][2], lam[8][2] = t[0:6]
    return lam


def sigma(t):
    lam = [[0] * 3 for _ in range(p)]
    lam[0][0] = lam[3][1] = lam[6][2] = 1
    lam[1][0], lam[2][0], lam[4][1], lam[5][1], lam[7][2], lam[8][2] = t[0:6]
    f11, f21, f22, f31, f32, f33 = t[6:12]
    phi = [[f11, f21, f31], [f21, f22, f32], [f31, f32, f33]]
    out = [[sum(lam[a][k] * phi[k][l] * lam[b][l] for k in range(3) for l in range(3)) for b in range(p)]
           for a in range(p)]
    for i in range(p):
        out[i][i] += t[12 + i]
    return out


moments = [(i, j) for i in range(p) for j in range(i + 1)]
K = len(moments)
sig = sigma(theta0)
res = [S[i][j] - sig[i][j] for i, j in moments]

h = mp.mpf("1e-15")
D = mp.matrix(K, len(theta0))
for c in range(len(theta0)):
    up = list(theta0)
    dn = list(theta0)
    up[c] += h
    dn[c] -= h
    su, sd = sigma(up), sigma(dn)
    for a, (i, j) in enumerate(moments):
        D[a, c] = (su[i][j] - sd[i][j]) / (2 * h)

G = mp.matrix(K, K)
for a, (i, j) in enumerate(moments):
    for b, (k, l) in enumerate(moments):
        G[a, b] = sig[i][k] * sig[j][l] + sig[i][l] * sig[j][k]
V = (D.T * G ** -1 * D) ** -1
DV = D * V
std = []
for a in range(K):
    q = sum(DV[a, c] * D[a, c] for c in range(len(theta0)))
    v = (G[a, a] - q) / n
    std.append(res[a] / mp.sqrt(v) if v > mp.mpf("1e-10") else mp.mpf(0))


def stem_lines(values, label, width=75):
    """The display's lines, by its rules."""
    v = sorted(float(x) for x in values)
    lo, hi = v[0], v[-1]
    r = hi - lo + 5e-38
    A = math.trunc(math.log10(r) + 10)
    B = 10.0 ** (11 - A)
    a = 150 // (len(v) + 50)
    E = min(max(math.trunc(0.04 * B * r), 0), 2)
    G_ = 3 * E - a
    F, Kc = {-3: (B, 10), -2: (B, 5), -1: (10 * B, 20), 0: (10 * B, 10), 1: (B, 10), 2: (B, 5),
             3: (10 * B, 20), 4: (B, 20), 5: (B, 10), 6: (B, 5)}[G_]
    neg = lo < -1e-15
    sg = 1 if neg else 2
    O = Kc * (sg + math.trunc(F * lo / Kc) - 2)
    P = 0.1 * O
    out, k, started = [], 0, False
    while k < len(v):
        if neg and P >= 1e-15:
            neg, sg = False, 2
            P -= 0.1 * Kc
        s = math.trunc(P)
        leaves = ""
        while k < len(v) and F * v[k] - 10 * P < 0.5 + (sg - 1) * (Kc - 1):
            leaves += "01234567890123456789"[math.trunc(abs(F * v[k] - 10 * s) + 0.5)]
            k += 1
        if leaves:
            started = True
        if started:
            m = abs(s) % 100
            out.append(" " + ("-" if neg else " ") + (" " if m // 10 == 0 else str(m // 10)) + str(m % 10) + "|" + leaves)
        P += 0.1 * Kc
    return out


def f32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


def qplot_rows(values):
    """The 45 rows of the Q-plot (label and plot characters), by its rules."""
    e = sorted((float(x) for x in values if abs(float(x)) > 5.0e-5), reverse=True)
    rows = []
    for r in range(1, 46):
        line = list("." * 74 if r in (1, 45) else " " * 74)
        line[0] = line[73] = "."
        line[min(74, math.trunc(1.6666666 * (46 - r) + 0.49)) - 1] = "."
        rows.append(line)
    m = len(e)
    for i, ei in enumerate(e, start=1):
        pp = f32((m + 1 - i) / (m + 1))
        q = f32((-2.812345 - pp * (34.8423 - pp * (121.4013 - 80.93441 * pp))) / (1 + 34.299 * pp * (1 - pp)))
        r = next((r for r in range(1, 46) if f32(3.5 - (r - 1) * 7 / 44) <= q), None)
        if r is None:
            continue
        pos = min(74, math.trunc((ei + 3.5) * (73 / 7) + 1.49))
        pos = 1 if pos < 2 else pos
        c = rows[r - 1][pos - 1]
        rows[r - 1][pos - 1] = "*" if c in "x*" else "x"
    label = "Normal Quantiles"
    out = []
    for r in range(1, 46):
        lab = " 3.5" if r == 1 else "-3.5" if r == 45 else (label[r - 16] + "   ") if 16 <= r <= 31 else "    "
        out.append(" " + lab + "".join(rows[r - 1]))
    return out


with open("qplot.txt", "w") as f:
    f.write("\n".join(qplot_rows(std)) + "\n")
with open("expected.txt", "w") as f:
    f.write("# generated by reference.py from the reference estimates of hs1939_cfa_ml.txt\n")
    for a, (i, j) in enumerate(moments):
        f.write(f"SIG_{i + 1}_{j + 1} {mp.nstr(sig[i][j], 17)}\n")
        f.write(f"RES_{i + 1}_{j + 1} {mp.nstr(res[a], 17)}\n")
        f.write(f"STD_{i + 1}_{j + 1} {mp.nstr(std[a], 17)}\n")
    lam = loadings(theta0)
    f11, f21, f22, f31, f32, f33 = theta0[6:12]
    phi = [[f11, f21, f31], [f21, f22, f32], [f31, f32, f33]]
    for i in range(p):
        for k in range(3):
            f.write(f"COVXK_{i + 1}_{k + 1} {mp.nstr(sum(lam[i][l] * phi[l][k] for l in range(3)), 17)}\n")
    # standard errors of the free parameters in the engine's order: LX 2,1 3,1 5,2 6,2 8,3 9,3,
    # PH by rows, TD 1..9
    se = [0.09983098, 0.10929130, 0.06552908, 0.05554121, 0.16526130, 0.15141920,
          0.14619030, 0.07389180, 0.11266680, 0.05655802, 0.04956142, 0.08664060,
          0.11416930, 0.10223220, 0.09107662, 0.04795657, 0.05868498, 0.04325032, 0.08178881, 0.07456537, 0.07109091]
    for k, s_ in enumerate(se, start=1):
        f.write(f"SE2_{k} {s_ * s_!r}\n")
    for name, vals in (("RES", res), ("STD", std)):
        fl = [float(x) for x in vals]
        f.write(f"{name}_MIN {min(fl)!r}\n{name}_MEDIAN {statistics.median(fl)!r}\n{name}_MAX {max(fl)!r}\n")
for name, vals in (("stem_fitted.txt", res), ("stem_standardized.txt", std)):
    with open(name, "w") as f:
        f.write("\n".join(stem_lines(vals, name)) + "\n")
