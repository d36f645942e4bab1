"""Reference sequence of the imputation's uniform generator: L'Ecuyer's combined generator
with a 32-entry Bays-Durham shuffle, written from its description (Schrage steps, 40
warm-up steps, scale 4.656613428188905E-10, largest value 1 - 1.2E-7)."""

M1, A1, Q1, R1 = 2147483563, 40014, 53668, 12211
M2, A2, Q2, R2 = 2147483399, 40692, 52774, 3791
SCALE = 4.656613428188905e-10


class Ran2:
    def __init__(self):
        self.s1, self.s2, self.y, self.table = 0, 123456789, 0, [0] * 32

    @staticmethod
    def step(s, a, m, q, r):
        k = s // q
        s = a * (s - k * q) - k * r
        return s + m if s < 0 else s

    def next(self, seed=1):
        if seed <= 0:
            self.s1 = max(-seed, 1)
            self.s2 = self.s1
            for j in range(40, 0, -1):
                self.s1 = self.step(self.s1, A1, M1, Q1, R1)
                if j <= 32:
                    self.table[j - 1] = self.s1
            self.y = self.table[0]
        self.s1 = self.step(self.s1, A1, M1, Q1, R1)
        self.s2 = self.step(self.s2, A2, M2, Q2, R2)
        j = self.y // (1 + (M1 - 1) // 32)
        self.y = self.table[j] - self.s2
        self.table[j] = self.s1
        if self.y < 1:
            self.y += M1 - 1
        return min(self.y * SCALE, 1.0 - 1.2e-7)


g = Ran2()
print("seed -1:", repr(g.next(-1)), repr(g.next()), repr(g.next()))
g = Ran2()
print("seed -1235:", repr(g.next(-1235)), repr(g.next()))
g = Ran2()
print("seed 0:", repr(g.next(0)))
g = Ran2()
print("built-in state:", repr(g.next()), repr(g.next()))
