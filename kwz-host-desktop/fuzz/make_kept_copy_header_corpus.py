#!/usr/bin/env python3
"""Writes the seeds of the kept_copy_header target: 0, a copy's size (8 bytes, little-endian)
and its header (magic and version with the finished flag at byte 5, inode, old size, first,
end, new size, block size); or 1 and a file's mark (the inode, the copy's device and inode,
and the copy's path, separated by spaces; an older build's mark has no device and inode)."""
import pathlib
import struct

out = pathlib.Path(__file__).parent / "corpus" / "kept_copy_header"
out.mkdir(parents=True, exist_ok=True)
for old in out.iterdir():
    old.unlink()
magic = b"KWZC\x02\x00\x00\x00"
block = 4096


def blocks(old_size, new_size):
    split = 0 < old_size < new_size and old_size % block != 0
    return (new_size + block - 1) // block + (1 if split else 0)


def seed(name, inode, old_size, first, end, new_size, finished=False):
    old_end = end if old_size == new_size else old_size
    size = 56 + 8 * blocks(old_size, new_size) + old_end - first
    flagged = magic[:5] + (b"\x01" if finished else b"\x00") + magic[6:]
    header = flagged + struct.pack("<6Q", inode, old_size, first, end, new_size, block)
    (out / name).write_bytes(b"\x00" + struct.pack("<Q", size) + header)


# Same length: the copy holds the blocks from first to end.
seed("same-size", 7, 20000, 4096, 12288, 20000)
# Grown: the copy holds every old byte from first on; the block across the old end is split.
seed("grown", 7, 10000, 0, 30000, 30000)
# Shrunk to nothing but a truncation.
seed("shrunk", 7, 30000, 8192, 9000, 9000)
# A rewrite that finished before its copy was removed.
seed("finished", 7, 10000, 0, 30000, 30000, finished=True)
(out / "mark").write_bytes(b"\x01" + b"1234 2049 5678 /music/album/.song.flac.kwz-77.orig")
(out / "older-mark").write_bytes(b"\x01" + b"1234 /music/album/.song.flac.kwz-77.orig")
