#!/bin/sh
# Regenerates the hardware-decoder set-up fixtures: the avcC/hvcC records of small x264 and
# x265 MP4 files, and ffmpeg's Annex-B form of each file's first packet through the
# h264_mp4toannexb / hevc_mp4toannexb bitstream filters.
set -e
cd "$(dirname "$0")"
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src="testsrc2=size=128x72:rate=25,scale=98:62"

# name, record box, filter, encoder options
make() {
    name=$1 box=$2 bsf=$3
    shift 3
    $ff -f lavfi -i "$src" -frames:v 3 "$@" -f mp4 "$tmp/$name.mp4"
    python3 - "$tmp/$name.mp4" "$box" "$name.$box" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.index(sys.argv[2].encode())
size = int.from_bytes(data[at - 4:at], 'big')
open(sys.argv[3], 'wb').write(data[at + 4:at - 4 + size])
PY
    $ff -i "$tmp/$name.mp4" -map 0:v -c:v copy -bsf:v "$bsf" -frames:v 1 -f data "$name.annexb"
}

make x264_8bit avcC h264_mp4toannexb -c:v libx264 -profile:v high -pix_fmt yuv420p
make x264_10bit avcC h264_mp4toannexb -c:v libx264 -profile:v high10 -pix_fmt yuv420p10le
make x265_main hvcC hevc_mp4toannexb -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -color_range pc
make x265_main10_pq hvcC hevc_mp4toannexb -c:v libx265 -pix_fmt yuv420p10le \
    -x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc
