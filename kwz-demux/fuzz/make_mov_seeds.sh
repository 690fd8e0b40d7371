#!/bin/sh
# Makes the QuickTime seeds of the demux fuzz target: AAC in ffmpeg's MOV sound descriptions,
# version 1 with the esds inside a "wave" box, and version 2 (a rate above 65535 Hz); and PCM.
set -e
out=$(dirname "$0")/corpus/demux
mov() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact -f lavfi -i "sine=d=0.1:r=$2" \
        -c:a aac -b:a 32k -flags +bitexact -f mov "$out/$1.mov"
}
mov aac_wave 44100
mov aac_96k_v2 96000
# PCM a frame per sample, as cameras write it: 16-bit in a version-0 description, 24-bit in a
# version-1 one with a "wave" box.
pcm() {
    ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact -f lavfi -i "sine=d=0.05:r=48000" \
        -c:a "$2" -ac 2 -flags +bitexact -f mov "$out/$1.mov"
}
pcm pcm_s16le pcm_s16le
pcm pcm_s24le pcm_s24le
