#!/usr/bin/env python3
"""Writes the MDM header fixtures of the WTRV tests with struct, from the
layout of the MDM header: magic, float32 version, int32 counts and flags,
13-byte names (right-justified in 8 characters as the engines store them),
the raw-file names, the per-variable values and the unit blocks.

  trv2_5325.mdm   TRV2 at version 5.325 (no growth field): N1=3, N2=1,
                  10 records, 2 units, missing data deleted at analysis time
  trv2_5324.mdm   the same at version 5.324 (below the floor)
  trv3_5305.mdm   TRV3 at version 5.305: N1=1, N2=2, N3=1, 12 records,
                  4 level-2 units, 2 level-3 units
  devuz2.mdm      multivariate (old magic), version 2.0, K=2 indicators
  devuz3.mdm      three-level multivariate (old magic), version 2.0, K=2
                  indicators, level-2 W, level-3 Z, one level-3 unit
  numeric_ids.mdm TRV2 at 6.02, raw-data type stored as -6 (numeric IDs)
  raw4.mdm        TRV2 with raw-data type 4
  thold_l1.mdm    TRV2 whose level-1 variable is named THOLDX
  thold_l2.mdm    TRV2 whose level-2 variable is named THOLDX
  cut.mdm         trv2_5325.mdm cut inside its name table
  foreign.mdm     a text file
  txk2.mdm        TXK2 at version 0.2: N1=1 (Y), rows R1, columns C1, 8 records,
                  2 rows, 2 columns
  trv3_units.mdm  TRV3 with its unit records: N1=1, N2=2, N3=1, 6 level-2 units
                  in level-3 units 7, 7, 9, 9, 9, 4 (text IDs), unit u with n = u + 1
                  records and values (u, 10 u)
  trv3_runs.mdm   the same layout with level-3 IDs 7, 9, 7 in a file of 2 level-3 units
  trv3_cut.mdm    trv3_units.mdm cut inside its fourth unit record
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def name(text):
    return (text.upper().rjust(8) + "    ").encode("latin-1") + b"\0"


def raw_names(levels, length=260):
    out = struct.pack("<i", length)
    for n in levels:
        out += n.encode("latin-1").ljust(length, b"\0")
    return out


def trv2(version, n1names, n2names, records, ids, raw=2, growth=None, missing=1, deltime=0):
    n1, n2 = len(n1names), len(n2names)
    b = b"SSTRV2" + struct.pack("<f", version)
    b += struct.pack("<iiii", n1, n2, records, len(ids))
    b += struct.pack("<ii", missing, deltime)
    if growth is not None:
        b += struct.pack("<i", growth)
    b += struct.pack("<ii", raw, 5)
    b += b"".join(name(x) for x in ["INTRCPT1"] + n1names)
    b += b"".join(name(x) for x in ["INTRCPT2"] + n2names)
    b += raw_names(["l1.dat", "l2.dat"])
    b += struct.pack("<%dd" % (n1 + n2), *[float(i + 1) for i in range(n1 + n2)])
    for unit, uid in enumerate(ids):
        b += struct.pack("<d", uid) if raw < 0 else name(str(uid))
    for unit in range(len(ids)):
        b += struct.pack("<%dd" % n2, *[float(unit + j) for j in range(n2)])
    # the unit records (zeros after their first bytes): per unit its size and N1 means, then the
    # N1 values of each of its records
    records_size = len(ids) * (4 + 8 * n1) + records * 8 * n1
    return b + b"\x01\x02\x03\x04" + bytes(records_size - 4)


def write(file_name, data):
    with open(os.path.join(here, file_name), "wb") as f:
        f.write(data)


base = trv2(5.325, ["Y", "X1", "X2"], ["W"], 10, [101, 102])
write("trv2_5325.mdm", base)
write("trv2_5324.mdm", trv2(5.324, ["Y", "X1", "X2"], ["W"], 10, [101, 102]))
write("numeric_ids.mdm", trv2(6.02, ["Y"], ["W"], 4, [7.0, 8.0], raw=-6, growth=0))
write("raw4.mdm", trv2(6.02, ["Y"], ["W"], 4, [7, 8], raw=4, growth=0))
write("thold_l1.mdm", trv2(6.02, ["THOLDX"], ["W"], 4, [7, 8], growth=0))
write("thold_l2.mdm", trv2(6.02, ["Y"], ["THOLDX"], 4, [7, 8], growth=0))
# Cut after the level-1 names' first record.
names_start = 6 + 4 + 4 * 4 + 2 * 4 + 2 * 4
write("cut.mdm", base[: names_start + 20])
write("foreign.mdm", b"just some text\n")

# TRV3: counts N1 N2 N3, records, level-2 units, level-3 units.
n1, n2, n3, top = ["Y"], ["A", "B"], ["Z"], [1, 2]
b = b"SSTRV3" + struct.pack("<f", 5.305) + struct.pack("<iiiiii", 1, 2, 1, 12, 4, 2)
b += struct.pack("<iiii", 0, 1, 2, 3)
b += b"".join(name(x) for x in ["INTRCPT1"] + n1)
b += b"".join(name(x) for x in ["INTRCPT2"] + n2)
b += b"".join(name(x) for x in ["INTRCPT3"] + n3)
b += raw_names(["a.dat", "b.dat", "c.dat"])
b += struct.pack("<4d", 1, 2, 3, 4)
b += b"".join(name(str(u)) for u in top)
b += struct.pack("<2d", 0.5, 1.5)
write("trv3_5305.mdm", b)

# Multivariate, old magic: counts (N1 N2 [N3]), records, [level-2 units,] top units;
# flags; raw type; K; indicator flags and values; names per level; indicator names.
def multivariate(magic, counts, levels, raw, values, top_data):
    k = 2
    b = magic + struct.pack("<f", 2.0) + struct.pack("<%di" % len(counts), *counts)
    b += struct.pack("<iiii", 0, 1, 2, k)
    b += struct.pack("<3h", 0, 1, 1)
    b += struct.pack("<6d", *[0.0] * 6)
    for names in levels + [["IND1", "IND2"]]:
        b += b"".join(name(x) for x in names)
    b += raw_names(raw)
    b += struct.pack("<%dd" % len(values), *values)
    b += b"".join(name(str(u + 1)) for u in range(len(top_data)))
    b += b"".join(struct.pack("<%dd" % len(data), *data) for data in top_data)
    # the person records, each of no occasion: its count, the N1 means [, level-3 and level-2 IDs
    # and the N2 values]
    n1, three = counts[0], len(levels) == 3
    persons = counts[4] if three else counts[3]
    person = struct.pack("<i", 0) + bytes(8 * n1)
    if three:
        person += name("1") + name("1") + bytes(8 * counts[1])
    return b + person * persons


write("devuz2.mdm", multivariate(b"DEVUZ2", [2, 1, 6, 2], [["INTRCPT1", "Y1", "Y2"], ["INTRCPT2", "W"]],
                                 ["m1.dat", "m2.dat"], [1, 2, 3], [[0.0], [1.0]]))
write("devuz3.mdm", multivariate(b"DEVUZ3", [2, 1, 1, 6, 2, 1],
                                 [["INTRCPT1", "Y1", "Y2"], ["INTRCPT2", "W"], ["INTRCPT3", "Z"]],
                                 ["m1.dat", "m2.dat", "m3.dat"], [1, 2, 3, 4], [[0.5]]))

# TXK2: counts N1 N2 N3, records, rows, columns; row and column IDs with their data.
b = b"SSTXK2" + struct.pack("<f", 0.2) + struct.pack("<iiiiii", 1, 1, 1, 8, 2, 2)
b += struct.pack("<iiii", 0, 1, 2, 0)
b += b"".join(name(x) for x in ["INTRCPT1", "Y"])
b += b"".join(name(x) for x in ["INTRCPT2", "R1"])
b += b"".join(name(x) for x in ["INTRCPT3", "C1"])
b += raw_names(["l1.dat", "row.dat", "col.dat"])
b += struct.pack("<3d", 1, 2, 3)
b += b"".join(name(str(u)) for u in [1, 2]) + struct.pack("<2d", 0.5, 1.5)
b += b"".join(name(str(u)) for u in [1, 2]) + struct.pack("<2d", 2.5, 3.5)
write("txk2.mdm", b)


# TRV3 with unit records: int32 n, the unit's N1 values, n x N1 records, the
# level-3 and level-2 IDs (13 bytes each), the N2 level-2 values.
def trv3_units(upper_ids, tops):
    units = len(upper_ids)
    records = sum(u + 1 for u in range(units))
    b = b"SSTRV3" + struct.pack("<f", 6.02) + struct.pack("<iiiiii", 1, 2, 1, records, units, len(tops))
    b += struct.pack("<iiii", 0, 1, 2, 5)  # missing, deletion time, raw type, max group
    b += b"".join(name(x) for x in ["INTRCPT1", "Y"])
    b += b"".join(name(x) for x in ["INTRCPT2", "A", "B"])
    b += b"".join(name(x) for x in ["INTRCPT3", "Z"])
    b += raw_names(["a.dat", "b.dat", "c.dat"])
    b += struct.pack("<4d", 1, 2, 3, 4)
    b += b"".join(name(str(u)) for u in tops)
    b += struct.pack("<%dd" % len(tops), *[0.5 + i for i in range(len(tops))])
    for u, upper in enumerate(upper_ids):
        n = u + 1
        b += struct.pack("<i", n) + struct.pack("<d", 0.0) + struct.pack("<%dd" % n, *[float(u)] * n)
        b += name(str(upper)) + name(str(100 + u))
        b += struct.pack("<2d", float(u), 10.0 * u)
    return b


units = trv3_units([7, 7, 9, 9, 9, 4], [7, 9, 4])
write("trv3_units.mdm", units)
write("trv3_runs.mdm", trv3_units([7, 9, 7], [7, 9]))
write("trv3_cut.mdm", units[: len(units) - 3 * (4 + 8 + 26 + 16) - 20])
