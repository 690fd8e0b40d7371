#!/bin/sh
# Makes the seed corpus of the write_tags fuzz target: tiny tagged files from the encoders,
# each behind a byte for the kind of file and a byte for the edit.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/write_tags"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.1 -ac 1 -ar 8000 s.wav
ffmpeg -v error -f lavfi -i color=c=blue:s=8x8 -frames:v 1 c.jpg
lame --quiet -b 8 s.wav s.mp3
flac -s -f --padding=64 -o s.flac s.wav
oggenc -Q -q -1 -o s.ogg s.wav
opusenc --quiet --bitrate 6 s.wav s.opus
ffmpeg -v error -i s.wav -c:a aac -b:a 8k s.m4a
ffmpeg -v error -i s.wav -c:a aac -b:a 8k -movflags +faststart fast.m4a
ffmpeg -v error -i s.wav -c:a aac -b:a 8k -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer frag.m4a
/usr/bin/python3 "$here/../tests/data/tag_fixture.py" c.jpg s.mp3 s.flac s.ogg s.opus s.m4a fast.m4a
mkdir -p "$out"
seed() {  # kind byte, edit byte, file
    { printf "\\$(printf %03o "$1")\\$(printf %03o "$2")"; cat "$3"; } > "$out/$(basename "$3")-$2"
}
for edit in 1 22 129 255; do
    seed 0 $edit s.mp3
    seed 1 $edit s.flac
    seed 2 $edit s.ogg
    seed 2 $edit s.opus
    seed 3 $edit s.m4a
    seed 3 $edit fast.m4a
done
seed 3 1 frag.m4a
