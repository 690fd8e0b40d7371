#!/bin/sh
# Makes the seed corpus of the HEVC decoder fuzz target: tiny x265 streams covering the main tools.
set -e
out=$(dirname "$0")/corpus/hevc_decoder
mkdir -p "$out"
enc() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$3:rate=25" -frames:v "$4" \
        -pix_fmt "$5" -c:v libx265 -x265-params "$2:frame-threads=1:log-level=error" -f hevc "$out/$1.hevc"
}
enc intra "keyint=1:ctu=16" 64x48 1 yuv420p
enc intra10_tools "keyint=1:tskip=1:cu-lossless=1:scaling-list=default:aq-mode=3" 64x48 1 yuv420p10le
enc inter "bframes=2:rect=1:amp=1:weightp=1" 64x48 4 yuv420p
enc wpp_gop "keyint=3:open-gop=1:bframes=1:wpp=1:ctu=16" 48x32 5 yuv420p
enc wpp_rows "bframes=1:wpp=1:ctu=16" 96x64 4 yuv420p
