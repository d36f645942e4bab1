#!/usr/bin/env python3
"""Expected parameter plot of profile.ks8: Sigma = diag(phi1, phi2) fitted by ML to
S = [[2, .6], [.6, 1.5]], NOBS = 100 (NO = 101), PH(1,1) plotted from 1.5 to 2.5.

With phi1 held at x the other variance is re-estimated at s22, so the plotted chi-square is
  y(x) = NOBS (ln x + s11 / x + ln s22 - ln|S| - 1),
at the eleven points x_j = 1.5 + (j - 1) 0.1. The plot's records are built here from those
values by the rules of the report (20 rows, labels every fourth row, box-drawing bytes of
code page 437). Writes plot.txt (bytes as the report holds them)."""
import math

s11, s21, s22 = 2.0, 0.6, 1.5
nobs = 100
lo, hi = 1.5, 2.5
h = (hi - lo) * 0.1
det = s11 * s22 - s21 * s21
y = [nobs * (math.log(x) + s11 / x + math.log(s22) - math.log(det) - 1) for x in (lo + j * h for j in range(11))]
ymax, ymin = max(y), min(y)
rows = [10 if ymax == ymin else math.trunc((ymax - v) * 19 / (ymax - ymin) + 1) for v in y]

title = "Two variables, diagonal model: profile of the first variance"
out = [b"", b" " + title.ljust(80).encode()]
out.append(b" " * 12 + b"\xda" + b"\xc4" * 51 + b"\xbf")
label = "FIT FUNCTION"
for r in range(1, 21):
    grid = r % 4 == 0 and r < 20
    rec = b" " + (label[r - 5].encode() if 5 <= r <= 16 else b" ")
    rec += ("%10.2f" % (ymax - (ymax - ymin) * (r - 1) / 19)).encode() if r == 1 or r % 4 == 0 else b" " * 10
    line = bytearray((b"\xc4" if grid else b" ") * 53)
    line[0] = 0xB4 if r in (1, 20) else 0xC5 if grid else 0xB3
    line[52] = 0xB4 if grid else 0xB3
    for j in range(11):
        if rows[j] == r:
            line[1 + 5 * j] = ord("*")
    out.append(rec + bytes(line))
out.append(b" " * 12 + b"\xc0" + b"\xc2" + b"\xc4" * 12 + b"\xc2" + b"\xc4" * 11 + b"\xc2" + b"\xc4" * 11 + b"\xc2"
           + b"\xc4" * 12 + b"\xc2" + b"\xd9")
ticks = [lo + i * 2.5 * h for i in range(5)]
out.append((" " * 6 + "%11.3f" % ticks[0] + " " + "".join("%12.3f" % t for t in ticks[1:4]) + "%13.3f" % ticks[4]).encode())
out.append(b"")
out.append(b" " * 26 + b"  PH 1,1 (FREE PARAMETER)")
with open("plot.txt", "wb") as f:
    f.write(b"\n".join(out) + b"\n")
