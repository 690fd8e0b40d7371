#!/usr/bin/env python3
"""Writes the seeds of the kept_copy_header target: a copy's size (8 bytes, little-endian),
then its header (magic and version, inode, old size, first, end, new size, hash)."""
import pathlib
import struct

out = pathlib.Path(__file__).parent / "corpus" / "kept_copy_header"
out.mkdir(parents=True, exist_ok=True)
magic = b"KWZC\x01\x00\x00\x00"
# Same length: the copy holds the bytes from first to end.
(out / "same-size").write_bytes(struct.pack("<Q", 56 + 100) + magic + struct.pack("<6Q", 7, 1000, 10, 110, 1000, 0x1234))
# Grown: the copy holds every old byte from first on.
(out / "grown").write_bytes(struct.pack("<Q", 56 + 990) + magic + struct.pack("<6Q", 7, 1000, 10, 3000, 3000, 0x1234))
