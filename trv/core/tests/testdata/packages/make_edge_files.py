#!/usr/bin/env python3
"""Writes the edge-case package files of the reader tests, byte by byte:

byte113.dta  Stata format 113: ID (int, type 252) and B (byte, type 251) with the
             values 100, 101, 127 and -5 (101 and above are missing).
v114.dta     the first bytes of a Stata format 114 file.
bigend.dta   a Stata format 113 header marked big-endian (byte order 1).
sas136.xpt   SAS transport file with 136-byte descriptors: A (8 bytes) holding 1.0,
             the missing value "." and -118.625; B (4 bytes) holding 0.5, 100 and 3.
systat40.sys SYSTAT floats (precision 1), V01..V40: case 1 holds 1..40 (160 bytes, in
             blocks of 128 and 32); case 2 holds -1e36 in V01 and 7 elsewhere.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


def stata113(byteorder, types, names, rows, fmt):
    nvar = len(types)
    out = bytes([113, byteorder, 1, 0]) + struct.pack("<hi", nvar, len(rows))
    out += b"\0" * 81 + b"\0" * 18
    out += bytes(types)
    out += b"".join(n.encode().ljust(33, b"\0") for n in names)
    out += b"\0" * (2 * (nvar + 1))           # sort list
    out += b"%9.0g".ljust(12, b"\0") * nvar    # formats
    out += b"\0" * (33 * nvar)                 # value-label names
    out += b"\0" * (81 * nvar)                 # variable labels
    out += b"\x01" + struct.pack("<i", 3) + b"abc"  # an expansion field
    out += b"\0" + struct.pack("<i", 0)
    for row in rows:
        out += struct.pack(fmt, *row)
    return out


write("byte113.dta", stata113(2, [252, 251], ["id", "b"], [(1, 100), (1, 101), (2, 127), (3, -5)], "<hb"))
write("v114.dta", bytes([114, 2, 1, 0]) + b"\0" * 200)
write("bigend.dta", stata113(1, [252], ["id"], [(1,)], ">h"))


def ibm(value, length):
    """IBM hexadecimal floating point of `length` bytes (big-endian)."""
    if value == 0:
        return b"\0" * length
    sign = 0x80 if value < 0 else 0
    v = abs(value)
    exponent = 64
    while v >= 1:
        v /= 16
        exponent += 1
    while v < 1 / 16:
        v *= 16
        exponent -= 1
    mantissa = int(v * 2 ** 56)
    return (bytes([sign | exponent]) + mantissa.to_bytes(7, "big"))[:length]


def card(text):
    return text.ljust(80).encode("ascii")


def sas136():
    out = card("HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!000000000000000000000000000000")
    out += card("SAS     SAS     SASLIB  6.06    bsd4.2                          15DEC26:00:00:00")
    out += card("15DEC26:00:00:00")
    out += card("HEADER RECORD*******MEMBER  HEADER RECORD!!!!!!!000000000000000001600000000136")
    out += card("HEADER RECORD*******DSCRPTR HEADER RECORD!!!!!!!000000000000000000000000000000")
    out += card("SAS     EDGE    SASDATA 6.06    bsd4.2                          15DEC26:00:00:00")
    out += card("15DEC26:00:00:00")
    out += card("HEADER RECORD*******NAMESTR HEADER RECORD!!!!!!!000000000200000000000000000000")
    namestr = b""
    position = 0
    for number, (name, length) in enumerate([("A", 8), ("B", 4)], start=1):
        d = struct.pack(">hhhh", 1, 0, length, number) + name.ljust(8).encode()
        d += b" " * 40 + b" " * 8 + struct.pack(">hhh", 0, 0, 0) + b"\0\0" + b" " * 8
        d += struct.pack(">hh", 0, 0) + struct.pack(">i", position)
        namestr += d.ljust(136, b"\0")
        position += length
    namestr += b" " * ((80 - len(namestr) % 80) % 80)
    out += namestr
    out += card("HEADER RECORD*******OBS     HEADER RECORD!!!!!!!000000000000000000000000000000")
    rows = [ibm(1.0, 8) + ibm(0.5, 4), b"." + b"\0" * 7 + ibm(100.0, 4), ibm(-118.625, 8) + ibm(3.0, 4)]
    data = b"".join(rows)
    data += b" " * ((80 - len(data) % 80) % 80)
    return out + data


write("sas136.xpt", sas136())


def record(data):
    if len(data) <= 128:
        return bytes([len(data)]) + data + bytes([len(data)])
    out = b""
    rest = data
    while rest:
        block, rest = rest[:128], rest[128:]
        mark = 129 if rest else len(block)
        out += bytes([mark]) + block + bytes([mark])
    return out


def systat40():
    out = b"K" + record(struct.pack("<hhh", 40, 0, 1))
    for k in range(1, 41):
        out += record(("V%02d" % k).ljust(12).encode())
    out += record(struct.pack("<40f", *[float(k) for k in range(1, 41)]))
    out += record(struct.pack("<40f", -1e36, *([7.0] * 39)))
    return out


write("systat40.sys", systat40())
