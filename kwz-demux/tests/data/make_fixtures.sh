#!/usr/bin/env bash
# Makes the audio-file fixtures of the demuxer tests from Debian's encoders and taggers.
# Run from anywhere; writes into this folder. Small files only (each well under 200 KB).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
py=/usr/bin/python3

# Sources: a two-second tone in stereo at 44.1 kHz, and two small pictures.
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -af "pan=stereo|c0=c0|c1=0.5*c0" "$tmp/tone.wav"
ff -f lavfi -i "color=c=red:s=8x8" -frames:v 1 "$tmp/cover.png"
ff -f lavfi -i "color=c=blue:s=8x8" -frames:v 1 "$tmp/back.jpg"

# MP3 from lame: a Xing/Info frame with the LAME tag, then ID3v2.3 written by id3v2.
lame --quiet -b 64 "$tmp/tone.wav" lame_v23.mp3
id3v2 --id3v2-only -t "Title v2.3" -a "Artist" -A "Album" -T "3/12" -y 2019 -g 17 \
    --TXXX "REPLAYGAIN_TRACK_GAIN:-6.50 dB" lame_v23.mp3
# VBR MP3 with ID3v2.4 from eyeD3: a back cover before the front cover, and the iTunes gapless comment.
lame --quiet -V 6 "$tmp/tone.wav" lame_v24.mp3
eyeD3 --quiet --to-v2.4 -t "Title v2.4" -a "Artist 2.4" -n 5 -N 9 -d 1 -D 2 -G "Synthpop" \
    --add-image "$tmp/back.jpg:BACK_COVER:back" --add-image "$tmp/cover.png:FRONT_COVER:front" \
    --add-comment "1:iTunPGAP:eng" lame_v24.mp3 >/dev/null
# MP3 with an ID3v1 trailer only.
lame --quiet -b 32 --id3v1-only --tt "V1 Title" --ta "V1 Artist" --tl "V1 Album" --ty 1999 --tn 7 --tg Rock \
    "$tmp/tone.wav" v1_only.mp3
# MPEG audio layer II and ADTS AAC, mono at 32 kHz to stay small.
ff -i "$tmp/tone.wav" -ac 1 -ar 32000 -c:a mp2 -b:a 64k tone.mp2
ff -i "$tmp/tone.wav" -c:a aac -b:a 48k -f adts tone.aac

# FLAC with a seek table, two PICTURE blocks (type 0, then the front cover) and comments,
# then an ID3v2.3 tag put in front of it by mutagen.
flac --silent -f --no-keep-foreign-metadata -S 0.5s -o "$tmp/plain.flac" "$tmp/tone.wav"
cp "$tmp/plain.flac" tagged.flac
metaflac --set-tag="TITLE=Flac Title" --set-tag="ARTIST=Flac Artist" --set-tag="TRACKNUMBER=4/10" \
    --set-tag="DATE=2021-05-03" --set-tag="REPLAYGAIN_TRACK_GAIN=-7.25 dB" \
    --import-picture-from="0||other||$tmp/back.jpg" --import-picture-from="3||front||$tmp/cover.png" tagged.flac
$py - tagged.flac <<'PY'
import sys
from mutagen.id3 import ID3, TIT2, TALB
tag = ID3()
tag.add(TIT2(encoding=3, text="ID3 Title"))
tag.add(TALB(encoding=3, text="ID3 Album"))
tag.save(sys.argv[1], v2_version=3)
PY

# WAV: PCM with a LIST INFO chunk, float, EXTENSIBLE, RF64, and one with an "id3 " chunk.
short="-t 0.25 -ar 22050"
ff -i "$tmp/tone.wav" $short -c:a pcm_s16le -metadata title="Wav Title" -metadata artist="Wav Artist" \
    -metadata date="1999-04-02" pcm16_info.wav
ff -i "$tmp/tone.wav" $short -ac 1 -c:a pcm_f32le float.wav
ff -i "$tmp/tone.wav" $short -af "pan=3.0|c0=c0|c1=c1|c2=c0" -c:a pcm_s16le extensible.wav
ff -i "$tmp/tone.wav" $short -c:a pcm_s16le -rf64 always rf64.wav
ff -i "$tmp/tone.wav" $short -ac 1 -c:a pcm_u8 id3chunk.wav
$py - id3chunk.wav <<'PY'
import sys
from mutagen.wave import WAVE
from mutagen.id3 import TIT2, TPE1
f = WAVE(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text="Chunk Title"))
f.tags.add(TPE1(encoding=3, text="Chunk Artist"))
f.save()
PY

# Ogg: Vorbis from oggenc and from ffmpeg, Opus from opusenc (with a cover), FLAC in Ogg
# from flac (with a cover), and Theora video with Vorbis audio from ffmpeg.
oggenc --quiet -q 0 -t "Ogg Title" -a "Ogg Artist" -l "Ogg Album" -N "2/9" -d 2020 -o vorbis_oggenc.ogg "$tmp/tone.wav"
ff -i "$tmp/tone.wav" -t 1.5 -ac 1 -ar 22050 -c:a libvorbis -q:a 0 -metadata title="Second Link" vorbis_ffmpeg.ogg
opusenc --quiet --bitrate 24 --title "Opus Title" --artist "Opus Artist" --date 2018 \
    --picture "3||front|8x8x24|$tmp/cover.png" "$tmp/tone.wav" opus_opusenc.opus
ff -i "$tmp/tone.wav" -t 1 -ac 1 "$tmp/mono.wav"
flac --silent -f --ogg -T "TITLE=Ogg Flac" -T "GENRE=Jazz" --picture="0||other||$tmp/back.jpg" \
    --picture="3||front||$tmp/cover.png" -o flac.oga "$tmp/mono.wav"
ff -f lavfi -i "testsrc=s=32x32:r=5:d=1" -i "$tmp/tone.wav" -t 1 -c:v libtheora -q:v 1 -c:a libvorbis -q:a 0 \
    theora_vorbis.ogv
