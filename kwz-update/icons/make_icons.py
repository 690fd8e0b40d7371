#!/usr/bin/env python3
"""Draws the program's six menu icons (8-bit RGBA PNG, 16 to 256 pixels square):
a rounded teal square holding a white play triangle. Run from this folder."""
import struct
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def icon(size):
    radius = size * 0.22

    def in_square(px, py):
        cx = min(max(px, radius), size - radius)
        cy = min(max(py, radius), size - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

    left, right, top, bottom = size * 0.36, size * 0.74, size * 0.26, size * 0.74
    mid = (top + bottom) / 2

    def in_triangle(px, py):
        if px < left or px > right:
            return False
        half = (bottom - top) / 2 * (right - px) / (right - left)
        return abs(py - mid) <= half

    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            a = coverage(in_square, x, y)
            t = coverage(in_triangle, x, y)
            r, g, b = (int(20 + 235 * t), int(120 + 135 * t), int(130 + 125 * t))
            rows += bytes((r, g, b, int(round(255 * a))))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


for size in (16, 32, 48, 64, 128, 256):
    with open(f"icon{size}.png", "wb") as out:
        out.write(icon(size))
