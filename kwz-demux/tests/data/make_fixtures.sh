#!/usr/bin/env bash
# Regenerates the demuxer's media fixtures from ffmpeg's synthetic sources. Deterministic
# flags keep the files stable; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

video=(-f lavfi -i "testsrc=size=128x96:rate=24:duration=2")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2")
x264=(-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -x264-params threads=1 -flags +bitexact)

# H.264 with B-frames and AAC: both tracks carry edit lists (B-frame delay, AAC priming).
"${ff[@]}" "${video[@]}" "${audio[@]}" "${x264[@]}" -c:a aac -b:a 48k -metadata title="Test card" h264_aac.mp4

# AAC-only music file with tags, gapless flag and a PNG cover.
"${ff[@]}" -f lavfi -i "testsrc=size=32x32:duration=1" -frames:v 1 "$tmp/cover.png"
"${ff[@]}" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=1.5" -i "$tmp/cover.png" \
  -map 0:a -map 1:v -c:a aac -b:a 32k -c:v copy -disposition:v:0 attached_pic \
  -metadata title="Song" -metadata artist="Artist" -metadata album="Album" -metadata album_artist="Band" \
  -metadata genre="Test" -metadata date="2021-05-03" -metadata track="3/12" -metadata disc="1/2" \
  -metadata gapless_playback=1 aac_tags.m4a

# HEVC in hvc1 sample entries.
"${ff[@]}" -f lavfi -i "testsrc=size=128x96:rate=24:duration=1" -c:v libx265 -preset ultrafast \
  -x265-params "log-level=none:pools=1:frame-threads=1:bframes=2:keyint=12" -tag:v hvc1 -pix_fmt yuv420p hevc.mp4

# mov_text subtitles and chapters beside an AAC track.
cat > "$tmp/subs.srt" <<'SRT'
1
00:00:00,200 --> 00:00:00,900
Hello

2
00:00:01,000 --> 00:00:01,800
World
SRT
cat > "$tmp/chapters.txt" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Closing
META
"${ff[@]}" "${audio[@]}" -i "$tmp/subs.srt" -i "$tmp/chapters.txt" -map 0:a -map 1:s -map_chapters 2 \
  -c:a aac -b:a 32k -c:s mov_text -metadata:s:s:0 language=eng subs_chapters.mp4

# The first file remuxed as fragments, and a copy cut inside its last moof.
"${ff[@]}" -i h264_aac.mp4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof fragmented.mp4
python3 - <<'PY'
data = open("fragmented.mp4", "rb").read()
last_moof = data.rfind(b"moof") - 4
open("fragmented_cut.mp4", "wb").write(data[: last_moof + 40])
PY
