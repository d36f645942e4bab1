# Writes survey.gvd (9 variables, 12 cases; q1 has the missing codes 9 and 99, the data set's
# missing value is -999999) and the values the tests expect:
#   recoded.csv  - the cases after "RE 2 3 old=1 - 5 new=0" (q1 and q2: 1 to 5 become 0), a
#                  missing value as "NA"
#   means.csv    - each variable's mean over the cases that are not missing
#   complete.csv - the cases without a missing value (listwise deletion)
import random
import struct

RES = -9.999e301
SYSMIS = -999999.0
names = [b"id", b"q1", b"q2", b"q3", b"q4", b"q5", b"q6", b"age", b"score"]
random.seed(7)
rows = []
for c in range(12):
    r = [float(c + 1)] + [float(random.randint(0, 7)) for _ in range(6)]
    r += [float(random.randint(18, 80)), round(random.uniform(0, 100), 2)]
    rows.append(r)
rows[2][1], rows[5][1], rows[8][1] = 9.0, 99.0, SYSMIS
rows[4][2] = SYSMIS
rows[7][8] = SYSMIS

out = bytearray(b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0"))
out += struct.pack("<3i", 0, 0, 0)
out += struct.pack("<5i", 0, 0, 0, 0, 0)
out += struct.pack("<2i", len(rows), len(names))
out += struct.pack("<5d", RES, RES, RES, RES, RES)
out += struct.pack("<d", SYSMIS)
out += struct.pack("<2i", 0, 0)
for j, n in enumerate(names):
    d = bytearray(n.ljust(8, b"\0")) + b"\0" * 32
    d += struct.pack("<i", 0 if 1 <= j <= 6 else 1)
    d += struct.pack("<5d", *([9.0, 99.0, RES, RES, RES] if j == 1 else [RES] * 5))
    d += struct.pack("<i", 0) + b"\0" * 120 + b"\0" * 60
    assert len(d) == 268
    out += d
for r in rows:
    out += struct.pack("<9d", *r)
open("survey.gvd", "wb").write(out)


def missing(j, x):
    return x == SYSMIS or (j == 1 and x in (9.0, 99.0))


with open("recoded.csv", "w") as f:
    for r in rows:
        rec = ["NA" if missing(j, x) else repr(0.0 if j in (1, 2) and 1.0 <= x <= 5.0 else x)
               for j, x in enumerate(r)]
        f.write(",".join(rec) + "\n")
with open("means.csv", "w") as f:
    for j in range(len(names)):
        vals = [r[j] for r in rows if not missing(j, r[j])]
        f.write("%s,%d,%.17g\n" % (names[j].decode(), len(vals), sum(vals) / len(vals)))
with open("complete.csv", "w") as f:
    for r in rows:
        if not any(missing(j, x) for j, x in enumerate(r)):
            f.write(",".join(repr(x) for x in r) + "\n")
