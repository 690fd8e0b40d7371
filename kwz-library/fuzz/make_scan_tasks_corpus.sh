#!/bin/sh
# Makes the seed files of the scan_tasks fuzz target: one short file of each kind the library
# lists, tagged, a few kilobytes each.
set -e
out="$(dirname "$0")/corpus/scan_tasks"
mkdir -p "$out"
tone="-f lavfi -i sine=f=440:d=0.3 -ac 2 -metadata title=T -metadata artist=A -metadata track=2/9"
ff() { ffmpeg -v error -y "$@"; }
ff $tone "$out/tone.flac"
ff $tone -b:a 32k -id3v2_version 3 "$out/tone.mp3"
ff $tone -c:a libvorbis "$out/tone.ogg"
ff $tone -c:a libopus -b:a 16k "$out/tone.opus"
ff $tone -ar 8000 "$out/tone.wav"
ff $tone -c:a aac -b:a 24k "$out/tone.m4a"
ff -f lavfi -i sine=d=0.3 -c:a aac -b:a 24k -f adts "$out/tone.aac"
ff -f lavfi -i testsrc=s=32x32:d=0.2 -f lavfi -i sine=d=0.2 -c:v libx264 -c:a aac -b:a 24k -shortest "$out/clip.mp4"
ff -f lavfi -i testsrc=s=32x32:d=0.2 -c:v libvpx-vp9 "$out/clip.webm"
