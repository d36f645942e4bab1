# Expected weights of the ten scaling cases on a small design: two level-3 units holding 2 and 1
# level-2 units, which hold 2, 1 and 3 records. Prints, per case, the level-1 multiplier and the
# scaled level-1, level-2 and level-3 weights.
size2 = [2, 1]
size1 = [2, 1, 3]
top = [0, 0, 1]                 # level-3 unit of each level-2 unit
low = [0, 0, 1, 2, 2, 2]        # level-2 unit of each record


def norm(w):
    f = len(w) / sum(w)
    return [x * f for x in w]


def mean_up(lower, owner, n):
    return [sum(x for x, o in zip(lower, owner) if o == g) / sum(1 for o in owner if o == g) for g in range(n)]


def copy_down(upper, owner):
    return [upper[o] for o in owner]


def nest(w1, w2, w3, level1, twice):
    w1, w2 = list(w1), list(w2)
    for k in range(len(w3)):
        units = [j for j in range(len(w2)) if top[j] == k]
        s = sum(w2[j] for j in units)
        for j in units:
            w2[j] = w3[k] * len(units) * w2[j] / s
            if level1:
                recs = [i for i in range(len(w1)) if low[i] == j]
                u = sum(w1[i] for i in recs)
                f = w3[k] if twice else 1.0
                for i in recs:
                    w1[i] = len(recs) * f * w2[j] * w1[i] / u
    return w1, w2


def run(case, w1, w2, w3):
    c1 = 1.0
    mult = lambda w: len(w) / sum(w)
    if case == 1:
        w2 = norm(w2); w3 = norm(mean_up(w2, top, 2))
    elif case == 2:
        w3 = norm(w3); w2 = norm(copy_down(w3, top))
    elif case == 3:
        w2 = norm(w2); w3 = norm(w3)
    elif case == 4:
        w1 = norm(w1); w2 = norm(mean_up(w1, low, 3)); w3 = norm(mean_up(w2, top, 2))
    elif case == 5:
        w2 = norm(w2); w3 = norm(mean_up(w2, top, 2)); w1 = copy_down(w2, low); c1 = mult(w1)
    elif case == 6:
        w3 = norm(w3); w2 = norm(copy_down(w3, top)); w1 = copy_down(w2, low); c1 = mult(w1)
    elif case == 7:
        w2 = norm(w2); w3 = norm(mean_up(w2, top, 2)); w1, w2 = nest(w1, w2, w3, True, True)
        w2 = norm(w2); c1 = mult(w1)
    elif case == 8:
        w3 = norm(w3); w2 = norm(copy_down(w3, top)); w1, w2 = nest(w1, w2, w3, True, True)
        w2 = norm(w2); c1 = mult(w1)
    elif case == 9:
        w3 = norm(w3); w1, w2 = nest(w1, w2, w3, False, False); w1 = copy_down(w2, low); c1 = mult(w1)
        w2 = norm(w2)
    elif case == 10:
        w3 = norm(w3); w1, w2 = nest(w1, w2, w3, True, False); c1 = mult(w1); w2 = norm(w2)
    return c1, w1, w2, w3


for case in range(1, 11):
    c1, w1, w2, w3 = run(case, [1, 2, 3, 1, 2, 4], [2, 1, 3], [1, 3])
    print("{%d, %.12g, {%s}, {%s}, {%s}}," % (case, c1, ", ".join("%.12g" % x for x in w1),
                                               ", ".join("%.12g" % x for x in w2), ", ".join("%.12g" % x for x in w3)))
