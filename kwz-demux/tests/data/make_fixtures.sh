#!/usr/bin/env bash
# Makes the fixtures of the demuxer tests from Debian's encoders, muxers and taggers.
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

# ---- Containers with video: MP4 (also fragmented) and Matroska/WebM, from ffmpeg and
# mkvmerge. The MP4 files come out byte for byte the same each time; the Matroska files
# differ only in their random UIDs and dates.
ffb=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact)

video=(-f lavfi -i "testsrc=size=128x96:rate=24:duration=2")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2")
x264=(-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -x264-params threads=1 -flags +bitexact)

# H.264 with B-frames and AAC: both tracks carry edit lists (B-frame delay, AAC priming).
"${ffb[@]}" "${video[@]}" "${audio[@]}" "${x264[@]}" -c:a aac -b:a 48k -metadata title="Test card" h264_aac.mp4

# AAC-only music file with tags, gapless flag and a PNG cover.
"${ffb[@]}" -f lavfi -i "testsrc=size=32x32:duration=1" -frames:v 1 "$tmp/card.png"
"${ffb[@]}" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=1.5" -i "$tmp/card.png" \
  -map 0:a -map 1:v -c:a aac -b:a 32k -c:v copy -disposition:v:0 attached_pic \
  -metadata title="Song" -metadata artist="Artist" -metadata album="Album" -metadata album_artist="Band" \
  -metadata genre="Test" -metadata date="2021-05-03" -metadata track="3/12" -metadata disc="1/2" \
  -metadata gapless_playback=1 aac_tags.m4a

# HEVC in hvc1 sample entries.
"${ffb[@]}" -f lavfi -i "testsrc=size=128x96:rate=24:duration=1" -c:v libx265 -preset ultrafast \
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
"${ffb[@]}" "${audio[@]}" -i "$tmp/subs.srt" -i "$tmp/chapters.txt" -map 0:a -map 1:s -map_chapters 2 \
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
"${ffb[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -i "$tmp/subs.srt" -map 0 -map 1 -map 2 "${x264[@]}" \
  -c:a libopus -b:a 24k -c:s srt h264_opus_srt.mkv
# HEVC + AAC + ASS.
"${ffb[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -i "$tmp/subs.ass" -map 0 -map 1 -map 2 -c:v libx265 -preset ultrafast \
  -x265-params "log-level=none:pools=1:frame-threads=1:bframes=2:keyint=12" -pix_fmt yuv420p -c:a aac -b:a 32k -c:s ass \
  hevc_aac_ass.mkv
# VP9 + Vorbis and AV1 + Opus WebM.
"${ffb[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -c:v libvpx-vp9 -b:v 100k -g 12 -deadline realtime -cpu-used 8 \
  -threads 1 -c:a libvorbis -q:a 0 vp9_vorbis.webm
"${ffb[@]}" "${mkv_video[@]}" "${mkv_audio[@]}" -c:v libaom-av1 -cpu-used 8 -g 12 -threads 1 -row-mt 0 \
  -c:a libopus -b:a 24k av1_opus.webm
# FLAC and PCM audio in Matroska audio files.
"${ffb[@]}" "${mkv_audio[@]}" -c:a flac flac.mka
"${ffb[@]}" "${mkv_audio[@]}" -c:a pcm_s16le pcm.mka
# Two audio tracks with languages, chapters in two editions with a nested atom, a cover
# attachment, and tags for the file and for a track (mkvmerge; no lacing, so that every
# packet has its own time as ffprobe shows it).
"${ffb[@]}" "${mkv_audio[@]}" -c:a libopus -b:a 24k "$tmp/a.mka"
"${ffb[@]}" -f lavfi -i "sine=frequency=880:sample_rate=48000:duration=1" -c:a libopus -b:a 24k "$tmp/b.mka"
mkvmerge -q -o two_audio_chapters.mka --disable-lacing --language 0:eng "$tmp/a.mka" --language 0:fre --tags "0:$tmp/track_tags.xml" \
  "$tmp/b.mka" --chapters "$tmp/chapters.xml" --global-tags "$tmp/global_tags.xml" \
  --attachment-mime-type image/png --attachment-name cover.png --attach-file "$tmp/card.png"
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
"${ffb[@]}" -i h264_aac.mp4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof fragmented.mp4
python3 - <<'PY'
data = open("fragmented.mp4", "rb").read()
last_moof = data.rfind(b"moof") - 4
open("fragmented_cut.mp4", "wb").write(data[: last_moof + 40])
PY
