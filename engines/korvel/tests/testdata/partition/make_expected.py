#!/usr/bin/env python3
"""Expected work-array partitions for workarray_test.cpp.

Computes, from the slot table of the work-array layout (sizes, placement order, the mean
vectors and the constraint area before TD), the offsets of a few models and writes them to
expected.txt. Run: python3 make_expected.py > expected.txt
"""

CASES = [
    # name, IP, IQ, M, N, NG, NOI, MPAT(12), LW1, NCON, NTH, NAP
    ("full", 2, 3, 1, 2, 1, 10, [0, 0, 0, 1, 1, 2, 2, 2, -1, -1, -1, -1], 0, 0, 0, 0),
    ("noX_means", 4, 0, 2, 2, 2, 12, [0, 0, 0, 1, 1, 2, 2, 2, 0, -1, 0, -1], 10, -2, 6, 1),
    ("cfa", 0, 6, 0, 3, 1, 15, [-1, 0, -1, -1, 1, -1, 2, 2, -1, -1, -1, -1], 0, 0, 0, 0),
]

# default descriptor references (words 4-9) of LY..TD
REFS = [
    [0, 16, 19, 0, -1, -1], [-1, -1, 0, 18, 0, 20], [14, 16, 19, 14, -1, -1],
    [14, 18, 20, 14, -1, -1], [15, 15, 21, 15, 21, 21], [14, 14, -1, -1, -1, -1],
    [0, 0, -1, -1, -1, -1], [-1, -1, -1, -1, 0, 0],
]


def partition(ip, iq, m, n, ng, noi, mpat, lw1, ncon, nth, nap):
    ipm, ipn = ip * m, ip * n
    iqm = n * m if (iq == 0 and n != 0) else iq * m
    iqn = n * n if (iq == 0 and n != 0) else iq * n
    mn, mm, m2 = m * n, m * m, m * (m + 1) // 2
    ippq = ip + iq
    ppq2 = ippq * (ippq + 1) // 2
    ppsq = ippq * ippq
    noi2 = noi * (noi + 1) // 2
    slots = {36: ip, 37: iq, 38: ippq, 39: ppq2, 40: m, 41: n, 43: ng, 80: noi,
             68: ipm, 69: ipn, 70: iqm, 71: iqn, 72: mn, 73: mm, 74: m2, 75: ippq,
             76: ppq2, 77: ppsq, 81: noi2, 82: ip * (ip + 1) // 2}
    for i, v in enumerate(mpat):
        slots[85 + i] = v
    slots[1], slots[2], slots[3] = 1, 1, 10 * ng + 1
    k = 3 * ng + 1
    slots[54] = k + ng * (ippq + ppq2 + 1) if lw1 != 0 else 0
    size = {4: ng * (ippq + ppq2 + lw1 + 1)}
    slots[78] = k + size[4]
    mats = {5: ipm, 6: iqn, 7: mm, 8: mn, 9: n * (n + 1) // 2, 10: m2, 11: ppq2, 12: 0}
    npar = m2 + m
    for s in range(5, 12):
        if mpat[s - 5] < 0:
            mats[s] = 0
        npar += mats[s]
    for i, l in enumerate([ip, iq, m, n]):
        if mpat[8 + i] >= 0:
            npar += l
    size.update(mats)
    nprg = npar * ng
    slots[83], slots[84] = npar, nprg
    size[13] = nprg + nap
    xc = noi + 1 + abs(ncon)
    xb = max((m + n) * (m + n + 1) // 2 + ippq, xc)
    xa = max(xb // 2 + 1, xc)
    size.update({
        14: 2 * ippq + ipm, 15: ipn, 16: ipm, 17: max(ippq + ppq2 + 1, mn), 18: ipn,
        19: iqm, 20: iqn,
        21: max(2 * (iqn + ipn + ipm) + iqm + max(ppq2, mn), iqn,
                ippq + iqn + ipm + mn * (2 * mn + 1) + max(ip, iq, mn)),
        22: max(mm, (m + n) * (m + n + 1) // 2), 23: ppsq,
        24: max(2 * max(ipm, iqm, iqn, ippq * mn, mm, n * n) + m, ppsq),
        25: n, 26: n + m + 5 * mn + 3 * ippq + 2 * max(ipm, iqn, mn, mm, ppq2),
        27: xa, 28: xb, 29: xb, 30: xa, 31: xb, 32: ippq + ppq2 + 1,
        33: ng * (ippq + ppq2 + 1),
        34: max(2 * ppq2, (ip + iq + m + n) * (ip + iq + m + n + 1) // 2),
        35: max(2 * noi2, xb * (xb + 1) // 2)})
    means = [0] * 7
    kilo = 0
    ithka = 0
    for s in range(4, 36):
        if s == 12:
            before = k
            for i, l in enumerate([ip, iq, m, n]):
                means[2 + i] = k
                if mpat[8 + i] >= 0:
                    k += l
            means[6] = k
            if k == before:
                means = [0] * 7
            else:
                means[1] = 1
            ithka = k + m2 + m + nap + nprg
            k = ithka + nth // 2 + 1 + n + m
            kilo = k
        slots[s] = k if (size[s] >= 1 or s == 25) else 0
        if s == 13:
            kilo += nprg + nap
        k += size[s]
    desc = {}
    for mt in range(7):
        for w in range(6):
            r = REFS[mt][w]
            desc[(mt + 1, w + 4)] = slots.get(r, 0) if r >= 1 else r
    return k, kilo, ithka, slots, means, desc


for name, ip, iq, m, n, ng, noi, mpat, lw1, ncon, nth, nap in CASES:
    print(f"case {name}")
    print(f"in {ip} {iq} {m} {n} {ng} {noi} {lw1} {ncon} {nth} {nap} " + " ".join(map(str, mpat)))
    k, kilo, ithka, slots, means, desc = partition(ip, iq, m, n, ng, noi, mpat, lw1, ncon, nth, nap)
    print(f"k {k}")
    print(f"kilo {kilo}")
    print(f"ithka {ithka}")
    for s in sorted(slots):
        print(f"slot {s} {slots[s]}")
    for w in range(1, 7):
        print(f"means {w} {means[w]}")
    for (mt, w), v in sorted(desc.items()):
        print(f"desc {mt} {w} {v}")
    print("end")
