#!/usr/bin/python3
"""Independent float32 reference of the line breakers: total fit over one line length, the fit into one
slot per line, and the line slots of a shape (ellipse or outline). Reads JSON cases on stdin (every float
as the hex of its 32-bit pattern), writes the results as JSON on stdout in the same form."""
import json
import math
import struct
import sys

import numpy as np

F = np.float32
EPS = F(1.1920929e-7)
INF = F(np.inf)


def f(h):
    return np.frombuffer(struct.pack("<I", int(h, 16)), dtype=np.float32)[0]


def h(x):
    x = F(x)
    return "%08x" % struct.unpack("<I", x.tobytes())[0]


def check(x):
    assert type(x) is np.float32, type(x)
    return x


def items_of(case):
    return [dict(width=f(i[0]), trailing=f(i[1]), hyphen=f(i[2]), penalty=f(i[3]), mandatory=bool(i[4]))
            for i in case["items"]]


def line_length(items, start, end):
    s = F(0)
    for q in range(start, end):
        s = check(s + items[q]["width"])
    last = items[end - 1]
    return check(check(s - last["trailing"]) + (last["hyphen"] if end < len(items) else F(0)))


def total_fit(items, g, allow):
    n = len(items)
    if n == 0:
        return dict(breaks=[], cost=F(0), overflow=False)
    if not (g > 0 and math.isfinite(g)):
        return dict(breaks=[n], cost=F(0), overflow=False)
    cost = [INF] * (n + 1)
    start = [None] * (n + 1)
    cost[0] = F(0)
    for i in range(n):
        if not math.isfinite(cost[i]):
            continue
        s = F(0)
        for j in range(i + 1, n + 1):
            it = items[j - 1]
            s = check(s + it["width"])
            hw = it["hyphen"]
            if j < n and hw > 0 and not allow:
                continue
            l = check(check(s - it["trailing"]) + (hw if j < n else F(0)))
            if l <= g:
                d = check(g - l)
                bad = check(check(d * d) * d)
            else:
                d = check(l - g)
                bad = check(F(10000) * check(check(d * d) * d))
            cand = check(cost[i] + bad)
            if j < n and hw > 0:
                cand = check(cand + F(2000))
            if j < n:
                cand = check(cand + it["penalty"])
            if cand < cost[j]:
                cost[j] = cand
                start[j] = i
            if j == n or s > g or it["mandatory"]:
                break
    if not math.isfinite(cost[n]):
        s = F(0)
        for it in items:
            s = check(s + it["width"])
        return dict(breaks=[n], cost=INF, overflow=bool(g < check(s - items[-1]["trailing"])))
    breaks = []
    k = n
    while k > 0:
        breaks.append(k)
        k = start[k]
    breaks.reverse()
    over = False
    p = 0
    for k in breaks:
        if line_length(items, p, k) > check(g + EPS):
            over = True
        p = k
    return dict(breaks=breaks, cost=cost[n], overflow=over)


def slot_fit(items, slots, allow):
    m, n = len(items), len(slots)
    if n == 0 or n > m:
        return None
    cost = [[INF] * (m + 1) for _ in range(n + 1)]
    start = [[None] * (m + 1) for _ in range(n + 1)]
    cost[0][0] = F(0)
    for k in range(n):
        last = m - n + k + 1
        L = max(slots[k], F(1))
        for hh in range(last):
            if not math.isfinite(cost[k][hh]):
                continue
            s = F(0)
            for j in range(hh + 1, last + 1):
                it = items[j - 1]
                s = check(s + it["width"])
                x = it["hyphen"]
                if j < m and x > 0 and not allow and j != last:
                    continue
                l = check(check(s - it["trailing"]) + (x if j < m else F(0)))
                under = check(max(F(0), check(L - l)) / L)
                over = check(max(F(0), check(l - L)) / L)
                cand = check(check(cost[k][hh] + check(F(1000) * check(under * under))) + check(F(1000000) * check(over * over)))
                if j < m and x > 0:
                    cand = check(cand + F(2000))
                if j < m:
                    cand = check(cand + it["penalty"])
                if cand < cost[k + 1][j]:
                    cost[k + 1][j] = cand
                    start[k + 1][j] = hh
                if j == last or s > L or it["mandatory"]:
                    break
    total = cost[n][m]
    if not math.isfinite(total):
        return None
    breaks = [0] * n
    j = m
    for k in range(n, 0, -1):
        breaks[k - 1] = j
        j = start[k][j]
    over = False
    p = 0
    for k in range(n):
        if line_length(items, p, breaks[k]) > check(slots[k] + EPS):
            over = True
        p = breaks[k]
    return dict(breaks=breaks, cost=check(check(F(8) * F(n)) + check(total / F(n))), overflow=over)


def slots_of(case):
    shape = case["shape"]
    outline = [(f(p[0]), f(p[1])) for p in shape["outline"]]
    bw, bh = f(shape["box"][0]), f(shape["box"][1])
    vertical = shape["vertical"]
    n = case["lines"]
    p, b, a, inset = f(case["pitch"]), f(case["before"]), f(case["after"]), f(case["inset"])
    inline_ext, block_ext = (bh, bw) if vertical else (bw, bh)
    blk = (lambda q: q[0]) if vertical else (lambda q: q[1])
    inl = (lambda q: q[1]) if vertical else (lambda q: q[0])
    t = check(inline_ext / F(2))
    if check(t - inset) <= 0:
        return None
    v, u = inset, check(block_ext - inset)
    poly = len(outline) >= 3
    if poly:
        lo = min(blk(q) for q in outline)
        hi = max(blk(q) for q in outline)
        v = max(inset, check(inset + lo))
        u = min(u, check(hi - inset))
    need = check(check(b + a) + check(F(n - 1) * p))
    if check(check(u - v) + EPS) < need:
        return None
    w = check(check(v + check(check(check(u - v) - need) / F(2))) + b)
    lefts, rights, axes = [], [], []
    for k in range(n):
        mm = n - 1 - k if vertical else k
        c = check(check(F(mm) * p) + w)
        axes.append(c)
        left, right = -INF, INF
        for s in range(5):
            d = check(check(c - b) + check(check(F(s) * check(b + a)) / F(4)))
            if poly:
                xs = []
                for j in range(len(outline)):
                    p0, p1 = outline[j], outline[(j + 1) % len(outline)]
                    P, Q = blk(p0), blk(p1)
                    if (P <= d < Q) or (Q <= d < P):
                        A, B = inl(p0), inl(p1)
                        xs.append(check(A + check(check(check(B - A) * check(d - P)) / check(Q - P))))
                xs.sort()
                best = None
                for q in range(0, len(xs) - 1, 2):
                    lo_, hi_ = check(xs[q] + inset), check(xs[q + 1] - inset)
                    ln = check(hi_ - lo_)
                    if not ln > 0:
                        continue
                    if best is None or ln >= best[2]:
                        best = (lo_, hi_, ln)
                if best is None:
                    return None
                aa, zz = best[0], best[1]
            else:
                D = check(block_ext / F(2))
                q = check(check(d - D) / check(D - inset))
                q = min(max(q, F(-1)), F(1))
                hh = check(np.sqrt(check(F(1) - check(q * q))) * check(t - inset))
                if not hh > 0:
                    return None
                aa, zz = check(t - hh), check(t + hh)
            left, right = max(left, aa), min(right, zz)
        if right <= left:
            return None
        lefts.append(left)
        rights.append(right)
    L, R, total = -INF, INF, F(0)
    for k in range(n):
        L, R = max(L, lefts[k]), min(R, rights[k])
        total = check(total + check(check(lefts[k] + rights[k]) / F(2)))
    if L >= R:
        return None
    centre = min(max(check(total / F(n)), L), R)
    out = []
    for k in range(n):
        hh = min(check(centre - lefts[k]), check(rights[k] - centre))
        if not hh > 0:
            return None
        out.append([h(check(F(2) * hh)), h(check(centre - t)), h(axes[k])])
    return out


def main():
    cases = json.load(sys.stdin)
    out = []
    for case in cases:
        if case["kind"] == "total":
            r = total_fit(items_of(case), f(case["g"]), case["allow"])
        elif case["kind"] == "slots":
            r = slot_fit(items_of(case), [f(s) for s in case["slots"]], case["allow"])
        else:
            out.append(slots_of(case))
            continue
        out.append(None if r is None else dict(breaks=r["breaks"], cost=h(r["cost"]), overflow=r["overflow"]))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
