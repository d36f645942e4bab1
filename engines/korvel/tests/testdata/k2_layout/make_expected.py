#!/usr/bin/env python3
"""Expected model set-up of matrix-language problems for model_setup_test.cpp.

A plain transcription of the model-setup rules (defaults before a problem, the matrix codes of
the MO line, the derived sizes, the layout of the parameter matrices and scratch pieces, the
default patterns of each group, the numbering of the free parameters and the last partition
pieces), written without looking at the C++ code. For each case it prints the /DIM/ words,
the /MEANS/ words and the parameter patterns and values after each group's MO line and after
the last group. Run: python3 make_expected.py > expected.txt
"""

# name, NI, NG, NAP, means flag, then per group the MO keywords as (name, value); a value is
# one or two codes c1 + 100 c2 (ZE 1, DI 2, SY 3, SP 4, SS 5, PS 6, IN 7, FI 8, FR 9, ST 10,
# FU 11, ID 12, ZI 17, IZ 18, SD 19) or a number
CASES = [  # the MO lines of model_setup_test.cpp, as keyword values
    ("sem", 5, 1, 0, 0, [[("NY", 3), ("NX", 2), ("NE", 1), ("NK", 2), ("LY", 9), ("LX", 9),
                          ("TE", 3)]]),
    ("groups", 4, 2, 1, 1, [[("NY", 4), ("NE", 2), ("LY", 9), ("BE", 19), ("PS", 3),
                             ("TY", 9), ("AL", 8)],
                            [("LY", 7), ("PS", 6), ("TY", 4)]]),
    ("lrg", 4, 1, 0, 1, [[("NY", 2), ("NX", 2)]]),
    ("fixedx", 5, 1, 0, 0, [[("NY", 3), ("NX", 2), ("NE", 2), ("FI", 1), ("LY", 17),
                             ("GA", 18)]]),
    ("diagonal", 4, 1, 0, 0, [[("NY", 2), ("NX", 2), ("NE", 2), ("NK", 2), ("LY", 902),
                               ("LX", 902), ("GA", 2), ("PH", 2), ("TD", 3)]]),
]

NAMES = {"NY": 1, "NX": 2, "NE": 5, "NK": 6, "FI": 17}
MATS = ["LY", "LX", "BE", "GA", "PH", "PS", "TE", "TD", "TY", "TX", "AL", "KA"]
LY, LX, BE, GA, PH, PS, TE, TD, TY, TX, AL, KA = range(1, 13)

DESC = [(1, 5), (2, 6), (5, 5), (5, 6), (6, 0), (5, 0), (40, 0), (0, 0)]
SLOT_CODES = [1, 1, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 49, 33, 34, 33, 41, 34, 35, 36, 36, 38, 42,
              42, 6, 5, 45, 45, 45, 45, 45, 41, 41, 41, 46]
IP, IQ, NV, M, N, NOBS, NG = 36, 37, 38, 40, 41, 42, 43
LFI, MA = 52, 53
IPM, IPN, IQM, IQN, MN, MM, M2, IPPQ, PPQ2, PPSQ, ISOL, NOI, NOI2, IP2, NPAR, NPRG = (
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 80, 81, 82, 83, 84)
S_, AY, ILO, I9, PHID, CD, SIGI, RES, E = 4, 5, 13, 22, 25, 26, 33, 34, 35


class Problem:
    def __init__(self, ni, ng, nap, means):
        self.rows = [0] + [d[0] for d in DESC]
        self.cols = [0] + [d[1] for d in DESC]
        self.count = [0] * 9
        self.slot = [0] * 109
        for s, c in enumerate(SLOT_CODES, start=1):
            self.slot[s] = c
        self.slot[NOBS] = -999
        self.slot[MA] = 2
        self.slot[NV] = ni
        self.slot[NG] = ng
        self.mpat = [0, 0, 0, 0, 1, 1, 2, 2, 2, -1, -1, -1, -1]
        self.meanw = [0] * 7
        self.outp = [0] * 20
        self.group2 = 0
        self.nap = nap
        self.means = means
        self.pat = {}
        self.val = {}
        self.estimate = 0
        self.need = 0
        self.off = [0] * 14
        # matrix-language defaults before the first line
        self.mpat[BE] = -1
        self.cols[PS] = -1
        self.rows[TE], self.cols[TE] = 1, -1
        self.rows[TD], self.cols[TD] = 2, -1

    # the MO line's keywords
    def keyword(self, name, value, group):
        if name in NAMES:
            self.slot[35 + NAMES[name]] = value
            return
        m = MATS.index(name) + 1
        v = value
        while v != 0:
            c = v % 100
            v //= 100
            if m == BE and c in (11, 19) and group == 1:
                self.rows[BE] = 5
            if m >= 9:
                self.meanw[1] = 1
            if c == 11:
                c = 3
            if c == 12:
                c = 1
            if c == 1:
                if m <= 6:
                    self.rows[m] = 0
                self.mpat[m] = -1
            elif c == 2:
                if m <= 6:
                    self.cols[m] = -1
            elif c == 3:
                if m in (PS, TE, TD):
                    self.cols[m] = 0
                if m in (TE, TD) or m >= 9:
                    self.mpat[m] = 2
                if m == BE:
                    self.mpat[BE] = 0
            elif c == 8:
                self.mpat[m] = 0
            elif c == 9:
                self.mpat[m] = 1
            elif c == 10:
                if m == PH:
                    self.mpat[PH] = 10
                self.outp[13] = 1
            elif c == 17:
                self.mpat[m] = 3
            elif c == 18:
                self.mpat[m] = 4
            elif c == 19:
                if m == BE:
                    self.mpat[BE] = 10
            elif 4 <= c <= 7:
                self.mpat[m] = c + 1

    def mo(self, group):
        s = self.slot
        self.estimate = 1
        if group == 1:
            if (s[IP] == 0 and s[IQ] == 0) or (s[M] == 0 and s[N] == 0):
                self.outp[14] = 1
            if s[N] == 0 and s[LFI] == 0:
                s[LFI] = 2
            if s[LFI] != 0:
                s[N] = s[IQ]
            if self.outp[14] == 1:
                if s[IP] == 0:
                    s[IP] = s[M]
                if s[IQ] == 0:
                    s[IQ] = s[N]
                if s[M] == 0:
                    s[M] = s[IP]
                if s[N] == 0:
                    s[N] = s[IQ]
            p, q, m, n = s[IP], s[IQ], s[M], s[N]
            s[IPM], s[IPN] = m * p, n * p
            if q == 0 and n != 0:
                s[IQM], s[IQN] = n * m, n * n
            else:
                s[IQM], s[IQN] = m * q, n * q
            s[MN], s[MM], s[M2] = n * m, m * m, m * (m + 1) // 2
            s[IPPQ] = p + q
            s[PPQ2] = s[IPPQ] * (s[IPPQ] + 1) // 2
            s[PPSQ] = s[IPPQ] ** 2
            s[IP2] = p * (p + 1) // 2
            need = 3 * s[NG] + 1
            s[S_] = need
            need += (s[PPQ2] + s[IPPQ] + 1) * s[NG]
            s[ISOL] = need
            self.need = self.init1(need)
        self.inpat0(group)

    def place(self, k, n, sl):
        if n != 0:
            self.slot[sl] = k
            return k + n
        self.slot[sl] = 0
        return k

    def place_codes(self, k, first, last):
        for sl in range(first, last + 1):
            c = self.slot[sl]
            if c >= 1:
                k = self.place(k, self.slot[35 + c], sl)
        return k

    def init1(self, k):
        s = self.slot
        lrg, lfi = self.outp[14], s[LFI]
        if lrg == 1:
            self.rows[LY] = 0
            self.mpat[TE] = 0
            self.mpat[TD] = 0
            if self.means == 1:
                self.meanw[1] = 1
                self.mpat[AL] = 1
                self.mpat[KA] = 1
        if lfi != 0:
            self.rows[LX] = 0
            if lfi == 1:
                self.mpat[PH] = 9
            self.mpat[TD] = 0
            if lrg != 1:
                self.rows[TD] = 0
        for m in range(1, 9):
            if m <= 6 and self.mpat[m] < 0:
                self.rows[m] = 0
            if self.rows[m] >= 1:
                self.rows[m] = s[35 + self.rows[m]]
            if self.cols[m] >= 1:
                self.cols[m] = s[35 + self.cols[m]]
            if m == GA and self.cols[m] == 0:
                self.rows[m] = 0
            r, c = self.rows[m], self.cols[m]
            if m <= 4:
                self.count[m] = r * r if c < 0 else r * c
            else:
                self.count[m] = r * (r + 1) // 2
            k = self.place(k, self.count[m], AY + m - 1)
        if s[AY + TD - 1] != 0:   # an absent TD keeps offset 0
            s[AY + TD - 1] += s[IP]
        k = k - self.count[TE] - self.count[TD] + s[IPPQ] * (s[IPPQ] + 1) // 2
        L = s[IPPQ] + s[PPQ2] + 1
        s[PPQ2] = L
        if self.meanw[1] != 0:
            for i, (vec, length) in enumerate([(TY, s[IP]), (TX, s[IQ]), (AL, s[M]),
                                               (KA, s[N])]):
                self.meanw[2 + i] = k
                if self.mpat[vec] >= 0:
                    k += length
            self.meanw[6] = k
        m, n = s[M], s[N]
        s[NPAR] = k + m * (m + 1) // 2 + m - s[ISOL]
        s[NPRG] = s[NG] * s[NPAR]
        s[ILO] = s[ISOL] + s[NPAR] + s[NPRG] + self.nap
        self.group2 = s[ILO] + s[NPRG] + self.nap + m + n
        k = self.group2
        k = self.place_codes(k, 14, 17)
        if s[MM] > L:
            k += s[MM] - L
        k = self.place_codes(k, 18, 21)
        mpn = m + n
        s[I9] = max(k, self.group2 + max(s[IP], s[IQ], mpn) + s[IPPQ] + mpn * (2 * mpn + 1)
                    + s[IQN] + s[IPM])
        k = s[I9] + max(mpn * (mpn + 1) // 2, s[MM])
        k = self.place_codes(k, 23, 24)
        a = max(s[IP], s[IQ], m, n) + 2 * max(s[IQM], s[IPM], s[IQN], s[MN], m + s[MM], s[M2],
                                              s[IPPQ] * mpn, L)
        if a > s[PPSQ]:
            k += a - s[PPSQ]
        s[PHID] = k
        s[CD] = k + n
        k = s[PHID] + 3 * max(s[IQN], s[IPM], s[MN], s[MM], L) + 3 * s[IPPQ] + 5 * mpn
        k = self.place_codes(k, 32, 33)
        t = s[IPPQ] + mpn
        k += (t * (t + 1) // 2 if s[NG] == 1 else s[NG] * L) - L
        k = self.place_codes(k, 34, 34)
        x = max(m, s[IP]) + max(n, s[IQ])
        k += 3 * (x + 1) * (x + 2) // 2 - L
        s[PPQ2] = L - s[IPPQ] - 1
        return k

    def offsets(self, group):
        s, off = self.slot, self.off
        off[1] = (group - 1) * s[NPAR]
        for k in range(1, 7):
            off[k + 1] = off[k] + self.count[k]
        off[8] = off[7] + s[IP] * (s[IP] + 1) // 2 + s[IP]
        off[9] = off[7] + s[IPPQ] * (s[IPPQ] + 1) // 2
        for k, length in zip(range(9, 13), (s[IP], s[IQ], s[M], s[N])):
            off[k + 1] = off[k] + (length if self.mpat[k] >= 0 else 0)

    def elements(self, k):
        """(position, row, column) of matrix k in element order."""
        off, s = self.off, self.slot
        if k <= 8:
            R, C = self.rows[k], self.cols[k]
        else:
            R, C = off[k + 1] - off[k], 1
        out, p = [], off[k]
        for r in range(1, R + 1):
            if k <= 8 and C < 0:
                cols = [r]
            elif k <= 8 and C == 0:
                cols = list(range(1, r + 1))
            elif k <= 8:
                cols = list(range(1, C + 1))
            else:
                cols = [1]
            for c in cols:
                p += 1
                out.append((p, r, c))
            if k <= 8 and C < 0:
                p += R if k <= 4 else r
            if k == TD:
                p += s[IP]
        return out

    def inpat0(self, g):
        s = self.slot
        npar, nprg = s[NPAR], s[NPRG]
        if s[LFI] == 1:
            self.mpat[PH] = 9
        base = (g - 1) * npar
        for p in range(base + 1, base + npar + 1):
            self.pat[p], self.val[p] = 0, 0.0
        if g == 1:
            for p in range(nprg + 1, nprg + self.nap + 1):
                self.pat[p], self.val[p] = 1, 1.0
        self.offsets(g)
        off = self.off
        for k in range(1, 13):
            if off[k] >= off[k + 1]:
                continue
            u = max(self.mpat[k], 0)
            if u in (3, 4) and k <= 8 and self.cols[k] > 0:
                R, C = self.rows[k], self.cols[k]
                for i in range(1, min(R, C) + 1):
                    r, c = i, i
                    if u == 3 and R > C:
                        r = R - C + i
                    if u == 3 and C > R:
                        c = C - R + i
                    self.val[off[k] + (r - 1) * C + c] = 1.0
            for p, r, c in self.elements(k):
                q = p if g == 1 else p - npar
                w = self.pat[q]
                if -(g - 1) * npar <= w <= (2 - g) * npar - 1 and g > 1:
                    w -= npar
                if u in (0, 1):
                    self.pat[p] = u
                elif u == 2 and (c == r or k >= 9):
                    self.pat[p] = 1
                elif u == 10 and c < r:
                    self.pat[p] = 1
                elif u in (5, 7):
                    self.pat[p] = w
                elif u == 8:
                    self.pat[p] = -(p - off[1]) if g > 1 else 0
                if u in (6, 7, 8):
                    self.val[p] = self.val[q]

    def ou(self, g):
        s = self.slot
        nk2 = s[N] * (s[N] + 1) // 2
        if g == 1:
            s[NOI2] = 0
        off = self.off
        for i in range(off[7] + 1, off[9] + 1):
            if self.pat[i] != 0 and self.val[i] == 0.0:
                nk2 += 1
        s[NOI2] = max(s[NOI2], s[M2] + nk2 + s[MN])
        if g == s[NG]:
            self.number()
            p = s[NOI]
            noi = self.nap + 0 + p + 1
            if noi < s[NOI2]:
                noi = s[NOI2]
            s[NOI] = noi
            s[NOI2] = noi * (noi + 1) // 2
            t = max(p, noi)
            t2 = t * (t + 1) // 2
            need = self.place_codes(self.need, 27, 29)
            if noi < s[PPQ2]:
                need += s[PPQ2] - noi
            need = self.place_codes(need, 30, 31)
            need = self.place_codes(need, 35, 35)
            need = need - s[NOI2] + t2
            s[NOI] = p
            s[NOI2] = p * (p + 1) // 2
            self.need = 0 * p + t2 + s[E] + s[NOI2]

    def number(self):
        s = self.slot
        nall, nprg = s[NPRG] + self.nap, s[NPRG]
        noi = 0
        for i in range(1, nall + 1):
            v = self.pat[i]
            if v >= 1:
                noi += 1
                self.pat[i] = noi
                if v > 1:
                    for l in range(i + 1, nprg + 1):
                        if self.pat[l] == v:
                            self.pat[l] = -i
        for i in range(1, nall + 1):
            if self.pat[i] > 0:
                for l in range(1, nall + 1):
                    if self.pat[l] == -i:
                        self.pat[l] = self.pat[i]
                        self.val[l] = self.val[i]
        for i in range(1, nall + 1):
            v = self.pat[i]
            if -nall <= v < 0:
                self.pat[i] = self.pat[-v]
            elif v < -nall:
                self.pat[i] = noi - nall - v
                if v == -(2 * nall + 1):
                    self.pat[i] = -1
        s[NOI] = noi

    def dump(self, tag, positions):
        words = []
        for m in range(1, 9):
            words += [self.rows[m], self.cols[m], self.count[m] if self.estimate else 0]
        print(tag, "desc", *words)
        slots = self.slot[:]
        slots[85:97] = self.mpat[1:13]
        print(tag, "slots", *slots[1:])
        print(tag, "means", *self.meanw[1:], "group2", self.group2, "need", self.need)
        print(tag, "pat", *[self.pat[p] for p in positions])
        print(tag, "val", *[repr(self.val[p]) for p in positions])


def main():
    for name, ni, ng, nap, means, groups in CASES:
        pr = Problem(ni, ng, nap, means)
        print("case", name)
        for g in range(1, ng + 1):
            for key, value in groups[g - 1]:
                pr.keyword(key, value, g)
            pr.mo(g)
            npar = pr.slot[NPAR]
            pr.dump("mo%d" % g, range((g - 1) * npar + 1, g * npar + 1))
            pr.ou(g)
        pr.dump("final", range(1, pr.slot[NPRG] + nap + 1))


main()
