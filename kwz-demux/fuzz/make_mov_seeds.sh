#!/bin/sh
# Makes the QuickTime seeds of the demux fuzz target: AAC in ffmpeg's MOV sound descriptions,
# version 1 with the esds inside a "wave" box, and version 2 (a rate above 65535 Hz).
set -e
out=$(dirname "$0")/corpus/demux
mov() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact -f lavfi -i "sine=d=0.1:r=$2" \
        -c:a aac -b:a 32k -flags +bitexact -f mov "$out/$1.mov"
}
mov aac_wave 44100
mov aac_96k_v2 96000
