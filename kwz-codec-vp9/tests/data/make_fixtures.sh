#!/bin/sh
# Regenerates the VP9 test streams (IVF) with ffmpeg's libvpx-vp9 encoder.
set -e
cd "$(dirname "$0")"
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
# Profile 0, odd size, unspecified colour space; two passes, so that libvpx makes hidden
# alt-ref frames (superframes).
src="testsrc2=size=128x72:rate=25,scale=97:65"
$ff -f lavfi -i "$src" -frames:v 30 -c:v libvpx-vp9 -b:v 150k -pass 1 -passlogfile "$log/p" -f null -
$ff -f lavfi -i "$src" -frames:v 30 -c:v libvpx-vp9 -b:v 150k -pass 2 -passlogfile "$log/p" \
    -auto-alt-ref 1 -lag-in-frames 16 -f ivf vp9_altref.ivf
# Profile 2, 10-bit, BT.2020 full range, odd size.
$ff -f lavfi -i "testsrc2=size=128x72:rate=25,scale=99:63" -frames:v 12 -pix_fmt yuv420p10le -colorspace bt2020nc \
    -color_range pc -c:v libvpx-vp9 -profile:v 2 -b:v 200k -f ivf vp9_10bit.ivf
