#!/usr/bin/env python3
"""Rewrites an interleaved MP4 so that its mdat holds every chunk of the first track, then every
chunk of the next: the chunk tables (stco/co64) follow, the bytes of each chunk stay as they are.
Usage: track_by_track.py IN OUT"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[start + 8:start + 16])[0], 16
        yield kind, start + header, start + size
        start += size


def tracks(data, start, end):
    """Per trak: its chunk table's kind and position, and its chunks as (offset, length)."""
    for kind, body, stop in boxes(data, start, end):
        if kind == b"stbl":
            table = {k: (b, s) for k, b, s in boxes(data, body, stop)}
            yield chunks(data, table)
        elif kind in CONTAINERS:
            yield from tracks(data, body, stop)


def chunks(data, table):
    key = b"co64" if b"co64" in table else b"stco"
    body, _ = table[key]
    width = 8 if key == b"co64" else 4
    count = struct.unpack(">I", data[body + 4:body + 8])[0]
    offsets = [int.from_bytes(data[body + 8 + i * width:body + 8 + (i + 1) * width], "big") for i in range(count)]
    sbody, _ = table[b"stsz"]
    fixed, samples = struct.unpack(">II", data[sbody + 4:sbody + 12])
    sizes = [fixed] * samples if fixed else list(struct.unpack(f">{samples}I", data[sbody + 12:sbody + 12 + 4 * samples]))
    cbody, _ = table[b"stsc"]
    runs = [struct.unpack(">III", data[cbody + 8 + 12 * i:cbody + 20 + 12 * i])[:2]
            for i in range(struct.unpack(">I", data[cbody + 4:cbody + 8])[0])]
    lengths, sample = [], 0
    for n in range(1, count + 1):
        per_chunk = [per for first, per in runs if first <= n][-1]
        lengths.append(sum(sizes[sample:sample + per_chunk]))
        sample += per_chunk
    return (body + 8, width), list(zip(offsets, lengths))


def main(source, target):
    data = bytearray(open(source, "rb").read())
    top = {kind: (body, stop) for kind, body, stop in boxes(data, 0, len(data))}
    mdat_body, mdat_end = top[b"mdat"]
    table = list(tracks(data, *top[b"moov"]))
    payload = bytearray()
    for (entries, width), track_chunks in table:
        for i, (offset, length) in enumerate(track_chunks):
            data[entries + i * width:entries + (i + 1) * width] = (mdat_body + len(payload)).to_bytes(width, "big")
            payload += data[offset:offset + length]
    assert len(payload) == mdat_end - mdat_body, "mdat holds more than the chunks"
    data[mdat_body:mdat_end] = payload
    open(target, "wb").write(data)


if __name__ == "__main__":
    main(*sys.argv[1:3])
