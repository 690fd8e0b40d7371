#!/bin/sh
# Makes the Matroska seeds of the demux fuzz target that the test files do not cover: block
# times at both ends of the 64-bit range, and a recording that stopped,
# whose last cluster states more bytes than the file holds.
set -e
out=$(dirname "$0")/corpus/demux
python3 - "$out" <<'PY'
import struct, sys

def vint_size(n):
    width = 1
    while n >= (1 << (7 * width)) - 1:
        width += 1
    return bytes([(n >> (8 * (width - 1 - i))) & 0xFF | (0x80 >> (width - 1) if i == 0 else 0) for i in range(width)])

def el(ident, payload):
    return ident.to_bytes((ident.bit_length() + 7) // 8, "big") + vint_size(len(payload)) + payload

def uint(ident, value):
    return el(ident, value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))

def block(track, relative, key, data):
    return el(0xA3, bytes([0x80 | track]) + struct.pack(">hB", relative, 0x80 if key else 0) + data)

header = el(0x1A45DFA3, el(0x4282, b"matroska"))
tracks = el(0x1654AE6B, el(0xAE, uint(0xD7, 1) + uint(0x83, 1) + el(0x86, b"V_VP9") + uint(0x23E383, 40_000_000))
            + el(0xAE, uint(0xD7, 2) + uint(0x83, 2) + el(0x86, b"A_OPUS") + uint(0x56AA, 6_500_000)))

def segment(scale, duration_ticks, clusters):
    info = el(0x1549A966, uint(0x2AD7B1, scale) + el(0x4489, struct.pack(">d", duration_ticks)))
    return header + el(0x18538067, info + tracks + b"".join(clusters))

def cluster(timecode, blocks):
    return el(0x1F43B675, uint(0xE7, timecode) + b"".join(blocks))

def film(timecode):
    return cluster(timecode, [block(1, 0, True, b"\1\2"), block(2, 0, True, b"\3"), block(1, 40, False, b"\4")])

# Nanosecond ticks and a length far past the range, so that a seek to its middle looks in the
# last cluster.
ends = [film(0), cluster(1 << 63, [block(1, 5, True, b"\5"), block(2, -5, True, b"\6")]),
        cluster((1 << 63) - 1, [block(1, 5, True, b"\7"), block(2, 5, True, b"\10")])]
open(sys.argv[1] + "/time_range_ends.mkv", "wb").write(segment(1, 1e20, ends))

last = film(40)
stopped = segment(1_000_000, 80.0, [film(0), last])
# The last cluster's one-byte size field states 7 bytes more than follow it.
at = len(stopped) - len(last) + 4
stopped = stopped[:at] + bytes([stopped[at] + 7]) + stopped[at + 1:]
open(sys.argv[1] + "/stopped_recording.mkv", "wb").write(stopped)
PY
