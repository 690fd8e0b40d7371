#!/usr/bin/env python3
"""Writes a PNG from a JSON description, for pictures ffmpeg cannot make (Adam7, tRNS, any
bit depth, a header claiming any size).

  make_png.py OUT '{"w": 2, "h": 1, "type": 6, "depth": 8, "rows": [[255,255,255,128, 0,0,0,0]],
                    "interlace": 0, "plte": [r,g,b,...], "trns": [...], "header_only": false}'

rows hold one sample per entry (16-bit samples as numbers up to 65535). More OUT JSON pairs
may follow."""
import json
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def raw_data(d, c):
    w, h, rows = d["w"], d["h"], d["rows"]
    pixel = lambda x, y: rows[y][x * c:(x + 1) * c]
    passes = ADAM7 if d.get("interlace") else [(0, 0, 1, 1)]
    out = bytearray()
    for x0, y0, dx, dy in passes:
        xs = range(x0, w, dx)
        for y in range(y0, h, dy):
            if xs:
                out += b"\0" + pack_row([s for x in xs for s in pixel(x, y)], d["depth"])
    return bytes(out)


def write(path, d):
    c = CHANNELS[d["type"]]
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", d["w"], d["h"], d["depth"], d["type"], 0, 0,
                                                               1 if d.get("interlace") else 0))
    if "plte" in d:
        png += chunk(b"PLTE", bytes(d["plte"]))
    if "trns" in d:
        png += chunk(b"tRNS", bytes(d["trns"]))
    if not d.get("header_only"):
        png += chunk(b"IDAT", zlib.compress(raw_data(d, c))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


for i in range(1, len(sys.argv), 2):
    write(sys.argv[i], json.loads(sys.argv[i + 1]))
