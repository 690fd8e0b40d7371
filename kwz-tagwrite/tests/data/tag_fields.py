#!/usr/bin/python3
# Prints the tag fields mutagen reads from each file given as "N|field=value" lines (N the
# file's place among the arguments, from 0), sorted: title,
# artist, album, album_artist, genre, track_no, track_total, disc_no, disc_total, year and
# cover ("mime:size"), for MP3 (ID3v2), FLAC, Ogg Vorbis, Ogg Opus and MP4.
import base64
import sys

import mutagen
from mutagen.flac import Picture
from mutagen.id3 import ID3
from mutagen.mp4 import MP4, MP4Cover

ID3_TEXT = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TPE2": "album_artist", "TCON": "genre",
            "TRCK": "track", "TPOS": "disc", "TDRC": "year"}
VORBIS_TEXT = {"title": "title", "artist": "artist", "album": "album", "albumartist": "album_artist",
               "genre": "genre", "tracknumber": "track", "tracktotal": "track_total", "discnumber": "disc",
               "disctotal": "disc_total", "date": "year"}
MP4_TEXT = {"\xa9nam": "title", "\xa9ART": "artist", "\xa9alb": "album", "aART": "album_artist",
            "\xa9gen": "genre", "\xa9day": "year"}


def pair(out, field, text):
    parts = str(text).split("/")
    if parts[0].strip():
        out[field + "_no"] = str(int(parts[0]))
    if len(parts) > 1 and parts[1].strip():
        out[field + "_total"] = str(int(parts[1]))


def from_id3(tags, out):
    for frame_id, field in ID3_TEXT.items():
        frame = tags.get(frame_id)
        if frame is None:
            continue
        if field in ("track", "disc"):
            pair(out, field, frame.text[0])
        else:
            out[field] = str(frame.text[0])
    for p in tags.getall("APIC"):
        out["cover"] = "%s:%d" % (p.mime, len(p.data))


def from_vorbis(f, out):
    for key, field in VORBIS_TEXT.items():
        values = f.tags.get(key)
        if not values:
            continue
        if field in ("track", "disc"):
            pair(out, field, values[0])
        else:
            out[field] = values[0]
    pictures = list(getattr(f, "pictures", []))
    pictures += [Picture(base64.b64decode(v)) for v in f.tags.get("metadata_block_picture", [])]
    for p in pictures:
        out["cover"] = "%s:%d" % (p.mime, len(p.data))


def from_mp4(tags, out):
    for key, field in MP4_TEXT.items():
        if key in tags:
            out[field] = str(tags[key][0])
    for key, field in (("trkn", "track"), ("disk", "disc")):
        if key in tags:
            number, total = tags[key][0]
            if number:
                out[field + "_no"] = str(number)
            if total:
                out[field + "_total"] = str(total)
    for c in tags.get("covr", []):
        mime = "image/png" if c.imageformat == MP4Cover.FORMAT_PNG else "image/jpeg"
        out["cover"] = "%s:%d" % (mime, len(bytes(c)))


def read(path):
    out = {}
    f = mutagen.File(path)
    if f is not None and f.tags is not None:
        if isinstance(f.tags, ID3):
            from_id3(f.tags, out)
        elif isinstance(f, MP4):
            from_mp4(f.tags, out)
        else:
            from_vorbis(f, out)
    return out


for index, path in enumerate(sys.argv[1:]):
    for field, value in sorted(read(path).items()):
        print("%d|%s=%s" % (index, field, value))
