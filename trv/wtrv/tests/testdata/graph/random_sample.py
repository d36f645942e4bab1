# Groups of a random sample: the generator (214013, 2531011, bits 16-30)
# seeded with 12345, m = trunc(G0 p) draws trunc(r G0 / 32767) without
# repeats, sorted.  Run: python3 random_sample.py
import math

def sample(seed, g0, p):
    state = seed
    chosen = []
    m = min(g0, math.trunc(g0 * p))
    while len(chosen) < m:
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        r = (state >> 16) & 0x7FFF
        draw = math.trunc(r * g0 / 32767.0)
        if draw >= g0 or draw in chosen:
            continue
        chosen.append(draw)
    return sorted(chosen)

for g0, p in ((18, 0.3), (18, 0.01), (180, 0.1)):
    print(g0, p, sample(12345, g0, p))
