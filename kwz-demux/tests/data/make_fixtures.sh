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

# Subtitle sources and the Matroska chapter and tag descriptions.
cat > "$tmp/subs.ass" <<'ASS'
[Script Info]
ScriptType: v4.00+
PlayResX: 128
PlayResY: 96

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.20,0:00:00.90,Default,,0,0,0,,Hello
Dialogue: 0,0:00:01.00,0:00:01.80,Default,,0,0,0,,{\i1}World{\i0}
ASS
cat > "$tmp/chapters.xml" <<'XML'
<?xml version="1.0"?>
<Chapters>
  <EditionEntry>
    <ChapterAtom>
      <ChapterTimeStart>00:00:01.000000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Second</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterAtom>
        <ChapterTimeStart>00:00:01.500000000</ChapterTimeStart>
        <ChapterDisplay><ChapterString>Nested</ChapterString></ChapterDisplay>
      </ChapterAtom>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterTimeStart>00:00:00.000000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>First</ChapterString></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
  <EditionEntry>
    <ChapterAtom>
      <ChapterTimeStart>00:00:00.500000000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Other edition</ChapterString></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
</Chapters>
XML
cat > "$tmp/global_tags.xml" <<'XML'
<?xml version="1.0"?>
<Tags>
  <Tag>
    <Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>Album Title</String></Simple>
    <Simple><Name>ARTIST</Name><String>Sonder</String></Simple>
    <Simple><Name>REPLAYGAIN_TRACK_GAIN</Name><String>-6.50 dB</String></Simple>
  </Tag>
</Tags>
XML
cat > "$tmp/track_tags.xml" <<'XML'
<?xml version="1.0"?>
<Tags>
  <Tag>
    <Simple><Name>ALBUM</Name><String>From the track</String></Simple>
    <Simple><Name>R128_ALBUM_GAIN</Name><String>256</String></Simple>
  </Tag>
</Tags>
XML

mkv_video=(-f lavfi -i "testsrc=size=64x48:rate=24:duration=1")
mkv_audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1")
# H.264 + Opus + SRT.
"${ff[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -i "$tmp/subs.srt" -map 0 -map 1 -map 2 "${x264[@]}" \
  -c:a libopus -b:a 24k -c:s srt h264_opus_srt.mkv
# HEVC + AAC + ASS.
"${ff[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -i "$tmp/subs.ass" -map 0 -map 1 -map 2 -c:v libx265 -preset ultrafast \
  -x265-params "log-level=none:pools=1:frame-threads=1:bframes=2:keyint=12" -pix_fmt yuv420p -c:a aac -b:a 32k -c:s ass \
  hevc_aac_ass.mkv
# VP9 + Vorbis and AV1 + Opus WebM.
"${ff[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -c:v libvpx-vp9 -b:v 100k -g 12 -deadline realtime -cpu-used 8 \
  -threads 1 -c:a libvorbis -q:a 0 vp9_vorbis.webm
"${ff[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -c:v libaom-av1 -cpu-used 8 -g 12 -threads 1 -row-mt 0 \
  -c:a libopus -b:a 24k av1_opus.webm
# FLAC and PCM audio in Matroska audio files.
"${ff[@]}" "${mkv_audio[@]}" -c:a flac flac.mka
"${ff[@]}" "${mkv_audio[@]}" -c:a pcm_s16le pcm.mka
# Two audio tracks with languages, chapters in two editions with a nested atom, a cover
# attachment, and tags for the file and for a track (mkvmerge; no lacing, so that every
# packet has its own time as ffprobe shows it).
"${ff[@]}" "${mkv_audio[@]}" -c:a libopus -b:a 24k "$tmp/a.mka"
"${ff[@]}" -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=1" -c:a libopus -b:a 24k "$tmp/b.mka"
mkvmerge -q -o two_audio_chapters.mka --disable-lacing --language 0:eng "$tmp/a.mka" --language 0:fre --tags "0:$tmp/track_tags.xml" \
  "$tmp/b.mka" --chapters "$tmp/chapters.xml" --global-tags "$tmp/global_tags.xml" \
  --attachment-mime-type image/png --attachment-name cover.png --attach-file "$tmp/cover.png"
# The first WebM rewritten as a live stream: the segment and every cluster of unknown size.
python3 - vp9_vorbis.webm vp9_vorbis_live.webm <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
def vint(b, i):
    n = 1
    while not b[i] & (0x80 >> (n - 1)):
        n += 1
    v = b[i] & (0xFF >> n)
    for k in range(1, n):
        v = v << 8 | b[i + k]
    return v, n
def element(b, i):
    idlen = 1
    while not b[i] & (0x80 >> (idlen - 1)):
        idlen += 1
    size, n = vint(b, i + idlen)
    return b[i:i + idlen], i + idlen + n, size
UNKNOWN = bytes([0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF])
ebml_id, start, size = element(data, 0)
out = bytearray(data[:start + size])
seg_id, seg_start, seg_size = element(data, start + size)
out += seg_id + UNKNOWN
i = seg_start
while i < len(data):
    eid, body, size = element(data, i)
    if eid == bytes([0x1F, 0x43, 0xB6, 0x75]):
        out += eid + UNKNOWN + data[body:body + size]
    elif eid != bytes([0x1C, 0x53, 0xBB, 0x6B]):  # drop Cues, which now point nowhere
        out += data[i:body + size]
    i = body + size
open(sys.argv[2], "wb").write(out)
PY

# The first file remuxed as fragments, and a copy cut inside its last moof.
"${ff[@]}" -i h264_aac.mp4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof fragmented.mp4
python3 - <<'PY'
data = open("fragmented.mp4", "rb").read()
last_moof = data.rfind(b"moof") - 4
open("fragmented_cut.mp4", "wb").write(data[: last_moof + 40])
PY
