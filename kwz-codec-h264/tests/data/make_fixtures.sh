#!/bin/sh
# Small x264 streams for the decoder's tests (raw Annex-B byte streams). Run from this folder.
set -e
x264() {  # name, x264 parameters, frames, extra ffmpeg arguments
    ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v "$3" $4 -c:v libx264 \
        -x264-params "$2" -f h264 "$1.264"
}
# B pictures (pyramid, 3 references), CABAC, an IDR every 8 pictures
x264 b_cabac "bframes=3:b-pyramid=normal:ref=3:keyint=8:min-keyint=8:scenecut=0" 24
# CAVLC P pictures with 4 slices each
x264 p_cavlc "bframes=0:cabac=0:slices=4:keyint=12" 12
# full range, BT.709 colour description, cropped to 90x60
x264 range_crop "bframes=0:keyint=4" 4 "-vf crop=90:60:0:0,scale=out_range=full -color_range pc -colorspace bt709"
# 720 rows without a colour description (the matrix then defaults to BT.709)
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x720:rate=25 -frames:v 1 -c:v libx264 -f h264 tall.264
# interlaced (field-coded macroblock pairs), which the decoder refuses
ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 4 -c:v libx264 -flags +ildct+ilme -f h264 interlaced.264
