#!/usr/bin/env python3
"""Expected fit statistics of the independence model of a 3x3 covariance matrix, N = 101.

Every value is a closed form of S evaluated with mpmath at 50 digits; the non-central
chi-square distribution function is summed here as a Poisson mixture of regularized
incomplete gamma functions, and its roots in the non-centrality are found by bisection.
Writes expected.txt: one "name value" per line."""
import mpmath as mp

mp.mp.dps = 50
S = [[2, .8, .6], [.8, 1.5, .5], [.6, .5, 1.2]]
S = [[mp.mpf(str(x)) for x in row] for row in S]
N = 101
n = mp.mpf(N - 1)          # chi-square multiplier
p = 3
pstar = p * (p + 1) // 2
t = p                      # free parameters: the three variances
df = pstar - t
dfi = pstar - p
Sm = mp.matrix(S)
S0 = mp.diag([S[i][i] for i in range(p)])   # the fitted independence matrix

# minimum fit function chi-square: n (ln|S0| + tr(S S0^-1) - ln|S| - p)
C1 = n * (mp.log(mp.det(S0)) + sum(S[i][i] / S[i][i] for i in range(p)) - mp.log(mp.det(Sm)) - p)
# normal-theory weighted least squares chi-square: n/2 tr((S0^-1 (S - S0))^2)
A = S0 ** -1 * (Sm - S0)
C2 = n / 2 * sum((A * A)[i, i] for i in range(p))
# GFI of ML: 1 - tr((S0^-1 S - I)^2) / tr((S0^-1 S)^2)
B = S0 ** -1 * Sm
I = mp.eye(p)
GFI = 1 - sum(((B - I) * (B - I))[i, i] for i in range(p)) / sum((B * B)[i, i] for i in range(p))
AGFI = 1 - mp.mpf(pstar) / df * (1 - GFI)
PGFI = mp.mpf(df) / pstar * GFI
# residual-based indices
res = [(S[i][j] - S0[i, j]) for i in range(p) for j in range(i + 1)]
RMR = mp.sqrt(sum(r * r for r in res) / pstar)
SRMR = mp.sqrt(sum((S[i][j] - S0[i, j]) ** 2 / (S0[i, i] * S0[j, j])
                   for i in range(p) for j in range(i + 1)) / pstar)


def chi2cdf(k, x):
    return mp.gammainc(mp.mpf(k) / 2, 0, x / 2, regularized=True)


def ncx2cdf(k, lam, x):
    # Poisson(lam/2) mixture of central chi-square distribution functions
    total = mp.mpf(0)
    j = 0
    while True:
        w = mp.exp(-lam / 2) * (lam / 2) ** j / mp.factorial(j)
        term = w * chi2cdf(k + 2 * j, x)
        total += term
        if j > lam and term < mp.mpf(10) ** -40:
            return total
        j += 1


def root(f, lo, hi):
    # f decreasing in lam: bisection to about 1e-30
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    for _ in range(110):
        mid = (lo + hi) / 2
        if f(mid) > 0:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def pvalue(x, k):
    return 1 - chi2cdf(k, x)


chi_nc = C2
NCP = max(chi_nc - df, 0)
lamL = root(lambda l: ncx2cdf(df, l, chi_nc) - mp.mpf('0.95'), 0, 200)
lamU = root(lambda l: ncx2cdf(df, l, chi_nc) - mp.mpf('0.05'), 0, 200)
nprime = n
G = 1
RMSEA = mp.sqrt(NCP * G / (nprime * df))
RMSEA_L = mp.sqrt(lamL * G / (nprime * df))
RMSEA_U = mp.sqrt(lamU * G / (nprime * df))
PCLOSE = 1 - ncx2cdf(df, nprime * mp.mpf('0.0025') * df / G, C2)
chi_ref = C2
FM = C1 / n
# the independence model is the model itself: F_I taken as C2 / n (the independence value
# that the estimation keeps for ML is its normal-theory value)
FI = C2 / n
chiI = n * FI
ECVI = (chi_ref + 2 * t) / nprime if NCP > 0 else (pstar * G + t) / nprime
ECVI_L = (pstar * G + t + lamL) / nprime
ECVI_U = (pstar * G + t + lamU) / nprime
ECVI_SAT = 2 * mp.mpf(pstar) / nprime
ECVI_IND = (2 * p + chiI) / nprime
L = 1 + mp.log(n + G)
AIC_IND = chiI + 2 * G * p
AIC = chi_ref + 2 * t
AIC_SAT = 2 * pstar * G
CAIC_IND = chiI + L * G * p
CAIC = chi_ref + L * t
CAIC_SAT = L * pstar * G
NFI = 1 - FM / FI
NNFI = n * (df * FI - dfi * FM) / ((n * FI - dfi) * df)
PNFI = mp.mpf(df) / dfi * NFI
D = max(n * FM - df, n * FI - dfi, 0)
CFI = 1 - max(n * FM - df, 0) / D
IFI = (FI - FM) / (FI - mp.mpf(df) / n)
RFI = (FI / dfi - FM / df) * (dfi / FI)
crit = mp.findroot(lambda x: pvalue(x, df) - mp.mpf('0.01'), 11)
CN = crit / FM + 1

# fit table of the same model (columns C1 and C2; t = p* - df, the independence chi-squares
# are those of the model itself: n (ln-det form) for C1, the normal-theory one for C2)
table = {}
for col, (cm, ci) in {1: (C1, C1), 2: (C2, C2)}.items():
    ncp = max(cm - df, 0)
    f0 = ncp / n
    nfi = 1 - cm / ci
    Dt = max(ncp, ci - dfi)
    table.update({f'FT{col}_CMDFM': cm / df, f'FT{col}_CIDFI': ci / dfi, f'FT{col}_NCP': ncp,
                  f'FT{col}_F0': f0, f'FT{col}_RMSEA': mp.sqrt(f0 / df),
                  f'FT{col}_ECVI': (cm + 2 * t) / n, f'FT{col}_AIC': cm + 2 * t,
                  f'FT{col}_CAIC': cm + t * (1 + mp.log(n + 1)), f'FT{col}_NFI': nfi,
                  f'FT{col}_CFI': 1 - ncp / Dt if Dt > 0 else mp.mpf(0)})
# GLS independence chi-square: the diagonal D minimising tr((S^-1 (S - D))^2) / 2, found by
# solving the normal equations of that quadratic in the three variances
V = Sm ** -1
H = mp.matrix(p, p)
b = mp.matrix(p, 1)
for i in range(p):
    for j in range(p):
        H[i, j] = V[i, j] ** 2
    b[i] = V[i, i]
dg = mp.lu_solve(H, b)
Dg = mp.diag([dg[i] for i in range(p)])
Eg = V * (Sm - Dg)
GLS_IND = n / 2 * sum((Eg * Eg)[i, i] for i in range(p))

values = dict(GLS_IND=GLS_IND, **table,
C1=C1, P1=pvalue(C1, df), C2=C2, P2=pvalue(C2, df), NCP=NCP, NCP_LO=lamL,
              NCP_HI=lamU, FMIN=C1 / n, F0=NCP / nprime, F0_LO=lamL / nprime,
              F0_HI=lamU / nprime, RMSEA=RMSEA, RMSEA_LO=RMSEA_L, RMSEA_HI=RMSEA_U,
              PCLOSE=PCLOSE, ECVI=ECVI, ECVI_LO=ECVI_L, ECVI_HI=ECVI_U, ECVI_SAT=ECVI_SAT,
              ECVI_IND=ECVI_IND, CHI_IND=chiI, AIC_IND=AIC_IND, AIC=AIC, AIC_SAT=AIC_SAT,
              CAIC_IND=CAIC_IND, CAIC=CAIC, CAIC_SAT=CAIC_SAT, RMR=RMR, SRMR=SRMR, GFI=GFI,
              AGFI=AGFI, PGFI=PGFI, NFI=NFI, NNFI=NNFI, PNFI=PNFI, CFI=CFI, IFI=IFI, RFI=RFI,
              CRIT=crit, CN=CN)
with open('expected.txt', 'w') as f:
    f.write('# generated by make_expected.py: S = [[2,.8,.6],[.8,1.5,.5],[.6,.5,1.2]], N = 101\n')
    for k, v in values.items():
        f.write(f'{k} {mp.nstr(v, 17)}\n')
