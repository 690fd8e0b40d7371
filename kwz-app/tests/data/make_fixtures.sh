#!/usr/bin/env bash
# Makes the fixtures of the application tests with ffmpeg. Run from anywhere; writes into this
# folder. Small files only.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Two seconds of a moving test picture, 160 x 90 at 10 frames a second, H.264 without sound.
ff -f lavfi -i "testsrc2=size=160x90:rate=10:duration=2" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -bitexact -map_metadata -1 video.mp4
