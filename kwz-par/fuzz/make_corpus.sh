#!/bin/sh
# Makes the seed of the frame-parallel HEVC fuzz target that codes CTB rows as wavefronts
# (the other seeds come from the decoder's corpus and from fuzzing).
set -e
out=$(dirname "$0")/corpus/hevc_frames
mkdir -p "$out"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=96x64:rate=25" -frames:v 4 \
    -pix_fmt yuv420p -c:v libx265 -x265-params "bframes=1:wpp=1:ctu=16:frame-threads=1:log-level=error" \
    -f hevc "$out/wpp_rows.hevc"
