#!/bin/sh
# Regenerates the AV1 test streams (IVF) with ffmpeg's libaom-av1 encoder.
set -e
cd "$(dirname "$0")"
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
aom="-c:v libaom-av1 -cpu-used 8 -b:v 150k"
src() { echo "testsrc2=size=128x72:rate=25,scale=$1"; }
# 8-bit 4:2:0, odd size, hidden alt-ref frames shown later, film grain.
$ff -f lavfi -i "$(src 97:65)" -frames:v 20 $aom -lag-in-frames 16 -denoise-noise-level 25 -f ivf av1_8bit.ivf
# 10-bit 4:2:0, BT.2020 full range.
$ff -f lavfi -i "$(src 99:63)" -frames:v 8 -pix_fmt yuv420p10le -colorspace bt2020nc -color_range pc $aom -f ivf av1_10bit.ivf
# Monochrome.
$ff -f lavfi -i "$(src 65:33)" -frames:v 6 -pix_fmt gray $aom -f ivf av1_gray.ivf
# Refused layouts and depths: 4:4:4 and 12-bit.
$ff -f lavfi -i "$(src 32:32)" -frames:v 2 -pix_fmt yuv444p $aom -f ivf av1_444.ivf
$ff -f lavfi -i "$(src 32:32)" -frames:v 2 -pix_fmt yuv420p12le $aom -f ivf av1_12bit.ivf
