# Writes full.gvd: a GVD file using every field of the layout (design variables, reserved
# integers, missing codes of the data set and of a variable, a variable label, category
# labels and values, a frequency-weight variable) for the byte-for-byte save test.
import struct

RES = -9.999e301
names = [b"age", b"sex", b"income", b"wt"]
rows = [[31.0, 1.0, 2500.5, 2.0], [47.0, 2.0, -999999.0, 1.0], [25.0, 1.0, 1800.25, 3.0]]

out = bytearray(b"GALVIR DATA SYSTEM FILE".ljust(32, b"\0"))
out += struct.pack("<3i", 2, 0, 4)               # stratum, cluster, weight
out += struct.pack("<5i", 7, 0, 0, 0, 11)        # reserved integers
out += struct.pack("<2i", len(rows), len(names))
out += struct.pack("<5d", -9.0, RES, RES, 900.0, 999.0)  # codes 1-3, low, high
out += struct.pack("<d", -999999.0)
out += struct.pack("<2i", 1, 4)                  # missing flag, frequency weight
for j, n in enumerate(names):
    d = bytearray(n.ljust(8, b"\0"))
    d += (b"Age in years" if j == 0 else b"").ljust(32, b"\0")
    d += struct.pack("<i", 0 if j == 1 else 1)
    d += struct.pack("<5d", *( [-1.0, RES, RES, RES, RES] if j == 0 else [RES] * 5))
    if j == 1:
        d += struct.pack("<i", 2)
        d += b"male\0\0\0\0" + b"fema\0\0\0\0" + b"\0" * 8 * 13
        d += struct.pack("<15i", 1, 2, *([0] * 13))
    else:
        d += struct.pack("<i", 0) + b"\0" * 120 + b"\0" * 60
    assert len(d) == 268
    out += d
for r in rows:
    out += struct.pack("<4d", *r)
open("full.gvd", "wb").write(out)
print(len(out))
