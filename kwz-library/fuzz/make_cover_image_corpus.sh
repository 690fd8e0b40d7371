#!/bin/sh
# Makes the seed pictures of the cover decoder's fuzz target: small files of each kind.
set -e
cd "$(dirname "$0")/corpus/cover_image"
src="testsrc2=s=24x16,format=rgba,geq=r=X*9:g=Y*12:b=90:a=(X+Y)*6"
for f in gray ya8 rgb24 rgba pal8 monob gray16be rgba64be; do
  ffmpeg -v error -nostdin -y -f lavfi -i "$src" -frames:v 1 -pix_fmt $f $f.png
done
ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=24x16 -frames:v 1 -pix_fmt yuvj420p 420.jpg
ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=24x16 -frames:v 1 -pix_fmt rgb24 src.ppm
cjpeg -grayscale src.ppm > grey.jpg
jpegtran -progressive 420.jpg > progressive.jpg
rm src.ppm
python3 ../../../tests/data/make_png.py adam7-trns.png \
  '{"w":3,"h":3,"type":2,"depth":8,"interlace":1,"trns":[0,1,0,2,0,3],"rows":[[1,2,3,4,5,6,7,8,9],[9,8,7,6,5,4,3,2,1],[1,2,3,9,9,9,7,8,9]]}' \
  palette.png '{"w":4,"h":1,"type":3,"depth":2,"plte":[255,255,255,10,20,30],"trns":[128],"rows":[[0,1,0,1]]}'
# large-claim-cut-short.jpg is kept from a fuzzing run rather than made here: a JPEG that
# claims 4324 x 854 pixels and ends after its headers: 378 bytes, too few for a picture that size.
