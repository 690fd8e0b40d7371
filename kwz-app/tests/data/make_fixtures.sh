#!/usr/bin/env bash
# Makes the fixtures of the application tests with ffmpeg. Run from anywhere; writes into this
# folder. Small files only.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Two seconds of a moving test picture, 160 x 90 at 10 frames a second, H.264 without sound.
ff -f lavfi -i "testsrc2=size=160x90:rate=10:duration=2" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -bitexact -map_metadata -1 video.mp4

# Streams this build refuses: AC-3 sound alone, AC-3 sound beside interlaced H.264 (refused on
# the decoder's thread) or beside H.264 that plays, and a file of subtitles alone.
ff -f lavfi -i "sine=frequency=440:duration=0.5" -c:a ac3 -b:a 64k -bitexact -map_metadata -1 ac3.mka
ff -f lavfi -i "testsrc2=size=64x64:rate=25" -f lavfi -i "sine=frequency=440:duration=0.5" -frames:v 4 -c:v libx264 \
    -flags +ildct+ilme -pix_fmt yuv420p -c:a ac3 -b:a 64k -bitexact -map_metadata -1 interlaced_ac3.mkv
ff -f lavfi -i "testsrc2=size=64x64:rate=10:duration=1" -f lavfi -i "sine=frequency=440:duration=1" -c:v libx264 \
    -preset veryfast -pix_fmt yuv420p -c:a ac3 -b:a 64k -bitexact -map_metadata -1 h264_ac3.mkv
printf '1\n00:00:00,000 --> 00:00:01,000\nOnly words here\n' > subtitles.srt
ff -i subtitles.srt -c:s srt -bitexact -map_metadata -1 subtitles.mkv
rm subtitles.srt
