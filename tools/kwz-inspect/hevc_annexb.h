#pragma once
// Decoding of raw HEVC byte streams for the inspect commands.
#include <cstdint>

// Decodes an Annex B HEVC file and prints "pts_us width height format md5" per output picture;
// with check_hashes, lines of pictures checked against an MD5 picture-hash SEI end in " hash-ok"
// or " hash-MISMATCH"; raw_path, when given, receives the pictures as planar YUV. With threads
// above 0 the frame-parallel decoder decodes on that many workers.
int decode_hevc_annexb(const char* path, bool check_hashes, const char* raw_path, uint64_t threads = 0);
