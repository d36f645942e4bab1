#!/usr/bin/env python3
"""Builds MDM files byte by byte from the documented layout, independently of
the engine's writer, for mdm_file_test.cpp.  Run in this folder."""
import struct


def name(text):
    """13-byte name field: upper case, right-justified in 8, 4 blanks, NUL."""
    return (text.upper().rjust(8) + "    ").encode() + b"\0"


def intercept(level):
    return ("INTRCPT%d    " % level).encode() + b"\0"


def char_id(text):
    return text.upper().rjust(12).encode() + b"\0"


def header(version, n1, n2, n, j, l1_missing, delete_now, growth, code, max_group,
           l1_names, l2_names, with_growth=True):
    out = b"SSTRV2" + struct.pack("<f", version)
    out += struct.pack("<6i", n1, n2, n, j, l1_missing, delete_now)
    if with_growth:
        out += struct.pack("<i", growth)
    out += struct.pack("<2i", code, max_group)
    out += intercept(1) + b"".join(name(x) for x in l1_names)
    out += intercept(2) + b"".join(name(x) for x in l2_names)
    return out


def path_field(text):
    return text.encode() + b"\0" * (260 - len(text))


# Ordinary file: two groups, character IDs.
groups = {"a1": [[1.5, 2.0, 0.0], [2.5, -1.0, 1.0], [3.5, 0.5, 1.0]],
          "b2": [[10.0, 4.0, 0.0], [12.0, 6.0, 1.0]]}
w = {"a1": 0.25, "b2": 0.75}
records = [r for g in groups.values() for r in g]
l1_means = [sum(r[k] for r in records) / len(records) for k in range(3)]
l2_means = [sum(w.values()) / len(w)]
body = struct.pack("<i", 260) + path_field("l1.dat") + path_field("l2.dat")
body += struct.pack("<4d", *(l1_means + l2_means))
body += b"".join(char_id(g) for g in groups)
body += b"".join(struct.pack("<d", w[g]) for g in groups)
head = header(6.02, 3, 1, 5, 2, 0, 1, 0, 2, 3, ["y", "x", "outcome"], ["w"])
first_group = len(head) + len(body)
for g, rows in groups.items():
    body += struct.pack("<i", len(rows))
    body += struct.pack("<3d", *[sum(r[k] for r in rows) / len(rows) for k in range(3)])
    for r in rows:
        body += struct.pack("<3d", *r)
with open("small.mdm", "wb") as f:
    f.write(head + body)
with open("small.txt", "w") as f:
    f.write("first_group_position %d\n" % first_group)
    f.write("l1_means %r %r %r\nl2_mean %r\n" % tuple(l1_means + l2_means))

# Version 5.34: no growth_model field; numeric IDs (stored type -8); no
# missing data but delete_now stored as 0.
head = header(5.34, 1, 2, 2, 2, 0, 0, 0, -8, 1, ["score"], ["size", "sector"], with_growth=False)
body = struct.pack("<i", 260) + path_field("a.sav") + path_field("b.sav")
body += struct.pack("<3d", 4.0, 20.0, 0.5)
body += struct.pack("<2d", 101.0, 205.0)
body += struct.pack("<4d", 10.0, 0.0, 30.0, 1.0)
first_group = len(head) + len(body)
body += struct.pack("<i", 1) + struct.pack("<d", 3.0) + struct.pack("<d", 3.0)
body += struct.pack("<i", 1) + struct.pack("<d", 5.0) + struct.pack("<d", 5.0)
with open("old_numeric.mdm", "wb") as f:
    f.write(head + body)
with open("old_numeric.txt", "w") as f:
    f.write("first_group_position %d\n" % first_group)

# Variance-known file: two statistics, one level-2 predictor, three groups.
head = header(6.02, 2, 1, 0, 3, 0, 1, 0, 1, 1, ["d1", "d2"], ["z"])
body = b""
for k, gid in enumerate(["s1", "s2", "s3"]):
    body += char_id(gid) + struct.pack("<2d", 0.1 * k, 0.2 * k)
    body += struct.pack("<3d", 1.0, 0.5, 2.0) + struct.pack("<d", float(k))
with open("vknown.mdm", "wb") as f:
    f.write(head + body)
with open("vknown.txt", "w") as f:
    f.write("first_group_position %d\n" % len(head))
