#!/usr/bin/env python3
# Finds bytes whose 64-bit FNV-1a hash is 0 (about 30 s): each byte XORed into the state
# adds a small difference d_i to it, so the final hash is linear in the d_i modulo 2^64 and a
# lattice reduction finds small d_i that reach 0; a solution is kept when every d_i fits its byte.
from fractions import Fraction
import random

def lll(b, delta=Fraction(3,4)):
    b = [list(r) for r in b]
    n = len(b)
    def dot(u, v): return sum(x*y for x, y in zip(u, v))
    def gs():
        bs = []; mu = [[Fraction(0)]*n for _ in range(n)]; Bn = []
        for i in range(n):
            v = [Fraction(x) for x in b[i]]
            for j in range(i):
                mu[i][j] = dot(b[i], bs[j]) / Bn[j]
                v = [a - mu[i][j]*c for a, c in zip(v, bs[j])]
            bs.append(v); Bn.append(dot(v, v))
        return bs, mu, Bn
    bs, mu, Bn = gs()
    k = 1
    while k < n:
        for j in range(k-1, -1, -1):
            q = round(mu[k][j])
            if q:
                b[k] = [x - q*y for x, y in zip(b[k], b[j])]
                bs, mu, Bn = gs()
        if Bn[k] >= (delta - mu[k][k-1]**2) * Bn[k-1]:
            k += 1
        else:
            b[k], b[k-1] = b[k-1], b[k]
            bs, mu, Bn = gs()
            k = max(k-1, 1)
    return b

M64 = 1 << 64
P = 0x100000001b3
B = 0xcbf29ce484222325
def fnv(bs, h=B):
    for b in bs:
        h = ((h ^ b) * P) % M64
    return h

def attempt(prefix, n):
    h0 = fnv(prefix)
    c = [pow(P, n - i, M64) for i in range(n)]  # d_i (i=0..n-1) multiplied by P^(n-i)
    T = (-h0 * pow(P, n, M64)) % M64
    W = 1 << 20
    K = 64
    rows = []
    for i in range(n):
        r = [0]*(n+2); r[i] = 1; r[n] = W*c[i]; rows.append(r)
    r = [0]*(n+2); r[n] = W*M64; rows.append(r)
    r = [0]*(n+2); r[n] = -W*T; r[n+1] = K; rows.append(r)
    L = lll(rows)
    for row in L:
        if row[n] != 0 or abs(row[n+1]) != K: continue
        d = [x if row[n+1] == K else -x for x in row[:n]]
        h = h0; bs = []
        ok = True
        for di in d:
            l = h & 255
            if not (0 <= l + di <= 255): ok = False; break
            b = l ^ (l + di); bs.append(b)
            h = ((h ^ b) * P) % M64
        if ok and fnv(prefix + bs) == 0: return prefix + bs
    return None

random.seed(1)
for t in range(200):
    prefix = [random.randrange(256) for _ in range(2)]
    r = attempt(prefix, 12)
    if r:
        print(bytes(r).hex(), fnv(r)); break
