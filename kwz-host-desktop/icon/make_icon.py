#!/usr/bin/env python3
"""Draws the program's 256 x 256 RGBA window icon: a rounded square with a diagonal
magenta-to-cyan gradient and a white play triangle, 4 x 4 supersampled. Writes icon.png."""
import os
import struct
import zlib

SIZE, SUB = 256, 4
RADIUS, MARGIN = 56.0, 8.0
TOP = (0xE0, 0x3C, 0xB4)      # magenta
BOTTOM = (0x2E, 0xC4, 0xE6)   # cyan
TRIANGLE = [(100.0, 76.0), (100.0, 180.0), (188.0, 128.0)]


def in_rounded_square(x, y):
    lo, hi = MARGIN, SIZE - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + RADIUS), hi - RADIUS)
    cy = min(max(y, lo + RADIUS), hi - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def in_triangle(x, y):
    (ax, ay), (bx, by), (cx, cy) = TRIANGLE
    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)
    s1, s2, s3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (s1 <= 0 and s2 <= 0 and s3 <= 0) or (s1 >= 0 and s2 >= 0 and s3 >= 0)


def pixel(px, py):
    shape = white = 0
    for sy in range(SUB):
        for sx in range(SUB):
            x, y = px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB
            if in_rounded_square(x, y):
                shape += 1
                white += in_triangle(x, y)
    if shape == 0:
        return (0, 0, 0, 0)
    t = (px + py) / (2.0 * SIZE)
    base = [a + (b - a) * t for a, b in zip(TOP, BOTTOM)]
    w = white / shape
    rgb = [round(c * (1 - w) + 255 * w) for c in base]
    return (*rgb, round(255 * shape / SUB / SUB))


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png"), "wb") as f:
    f.write(png(rows))
