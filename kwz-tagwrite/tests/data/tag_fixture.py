#!/usr/bin/python3
# Usage: tag_fixture.py COVER.jpg FILE...
# Gives untagged MP3, FLAC, Ogg Vorbis, Ogg Opus or MP4 files the same set of tags and a
# JPEG front cover, as another program would have left them: title "Old Title", artist
# "Old Artist", album "Old Album", album artist "Old Band", genre "Rock", track 3 of 12,
# disc 1 of 2, year 1999. MP3 files also get an ID3v1 trailer.
import base64
import sys

import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK
from mutagen.mp4 import MP4, MP4Cover

cover = open(sys.argv[1], "rb").read()
picture = Picture()
picture.type = 3
picture.mime = "image/jpeg"
picture.data = cover


def tag(path):
    if path.endswith(".mp3"):
        tags = ID3()
        for frame in (TIT2(encoding=3, text="Old Title"), TPE1(encoding=3, text="Old Artist"), TALB(encoding=3, text="Old Album"),
                      TPE2(encoding=3, text="Old Band"), TCON(encoding=3, text="Rock"), TRCK(encoding=3, text="3/12"),
                      TPOS(encoding=3, text="1/2"), TDRC(encoding=3, text="1999"),
                      APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=cover)):
            tags.add(frame)
        tags.save(path, v1=2, v2_version=4)
    elif path.endswith(".m4a"):
        f = MP4(path)
        f["\xa9nam"], f["\xa9ART"], f["\xa9alb"], f["aART"], f["\xa9gen"] = "Old Title", "Old Artist", "Old Album", "Old Band", "Rock"
        f["\xa9day"], f["trkn"], f["disk"] = "1999", [(3, 12)], [(1, 2)]
        f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
        f.save()
    else:
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        for key, value in (("title", "Old Title"), ("artist", "Old Artist"), ("album", "Old Album"), ("albumartist", "Old Band"),
                           ("genre", "Rock"), ("tracknumber", "3/12"), ("discnumber", "1/2"), ("date", "1999")):
            f.tags[key] = value
        if isinstance(f, FLAC):
            f.add_picture(picture)
        else:
            f.tags["metadata_block_picture"] = base64.b64encode(picture.write()).decode("ascii")
        f.save()


for name in sys.argv[2:]:
    tag(name)
