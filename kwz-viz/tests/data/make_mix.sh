#!/bin/sh
# Makes mix.flac: 3 s of a 110 Hz bass, a quiet 1760 Hz tone and a 3 kHz ping every half
# second, mono at 44.1 kHz; then the analyser's records of it, the golden features_mix.txt.
# usage: make_mix.sh [KWZ_INSPECT]
set -e
cd "$(dirname "$0")"
ffmpeg -nostdin -loglevel error -y -f lavfi \
  -i "aevalsrc=0.4*sin(2*PI*110*t)+0.1*sin(2*PI*1760*t)+0.8*exp(-mod(t\,0.5)*60)*sin(2*PI*3000*t):s=44100:d=3" \
  -c:a flac -sample_fmt s16 mix.flac
if [ -n "$1" ]; then "$1" features mix.flac > features_mix.txt; fi
