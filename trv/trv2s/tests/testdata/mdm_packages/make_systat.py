#!/usr/bin/env python3
"""Writes the sleepstudy data of sleep1.dat and sleep2.dat (made by make_packages.R) as
SYSTAT files in the one-byte-marker record layout:

sleep1.sys: two comment records and a line of 72 "$" before the header is given again;
  doubles (precision 2); SUBJECT, REACTION, DAYS and fourteen filler variables X01..X14,
  so that a case of 17 x 8 = 136 bytes is stored in blocks of 128 and 8 bytes.
sleep2.sys: floats (precision 1); SUBJECT, NAME$ (a string) and NUMBER.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def record(data):
    """One record: length byte, data, length byte; over 128 bytes in blocks marked 129."""
    if len(data) <= 128:
        return bytes([len(data)]) + data + bytes([len(data)])
    out = b""
    rest = data
    while rest:
        block, rest = rest[:128], rest[128:]
        mark = 129 if rest else len(block)
        out += bytes([mark]) + block + bytes([mark])
    return out


def header(nvar, precision):
    return record(struct.pack("<hhh", nvar, 0, precision))


def systat(path, names, precision, cases, comments=()):
    out = b"K"
    if comments:
        out += header(len(names), 0)
        for line in list(comments) + ["$" * 72]:
            out += record(line.ljust(72).encode("ascii"))
    out += header(len(names), precision)
    for name in names:
        out += record(name.ljust(12).encode("ascii"))
    for numbers, texts in cases:
        code = "<%dd" % len(numbers) if precision == 2 else "<%df" % len(numbers)
        data = struct.pack(code, *numbers) + b"".join(t.ljust(12).encode("ascii") for t in texts)
        out += record(data)
    with open(os.path.join(here, path), "wb") as f:
        f.write(out)


level1 = [line.split() for line in open(os.path.join(here, "sleep1.dat"))]
level2 = [line.split() for line in open(os.path.join(here, "sleep2.dat"))]

names1 = ["SUBJECT", "REACTION", "DAYS"] + ["X%02d" % k for k in range(1, 15)]
cases1 = []
for i, (subject, reaction, days) in enumerate(level1):
    fillers = [float(i * 100 + k) for k in range(1, 15)]
    cases1.append(([float(subject), float(reaction), float(days)] + fillers, []))
systat("sleep1.sys", names1, 2, cases1, comments=["sleepstudy, level 1", "written for the reader tests"])

names2 = ["SUBJECT", "NAME$", "NUMBER"]
cases2 = [([float(subject), float(number)], ["S" + subject]) for subject, number in level2]
systat("sleep2.sys", names2, 1, cases2)
