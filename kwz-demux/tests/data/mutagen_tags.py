#!/usr/bin/python3
# Prints what mutagen reads from each file given, as "file|field=value" lines, in the fields
# of the player's tag record. A leading ID3v2 tag is read first and its values win.
import sys
import mutagen
from mutagen.id3 import ID3, ID3NoHeaderError

ID3_TEXT = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TPE2": "album_artist", "TCON": "genre",
            "TRCK": "track", "TPOS": "disc", "TDRC": "year"}
VORBIS_TEXT = {"title": "title", "artist": "artist", "album": "album", "albumartist": "album_artist",
               "genre": "genre", "tracknumber": "track", "discnumber": "disc", "date": "year"}


def from_id3(tags, out):
    for frame_id, field in ID3_TEXT.items():
        frame = tags.get(frame_id)
        if frame is None:
            continue
        value = frame.genres[0] if frame_id == "TCON" else str(frame.text[0])
        out.setdefault(field, value)
    covers = [p for p in tags.getall("APIC")]
    front = [p for p in covers if p.type == 3]
    chosen = (front or covers)[:1]
    for p in chosen:
        out.setdefault("cover", "%s:%d" % (p.mime.lower(), len(p.data)))


def from_vorbis(tags, pictures, out):
    for key, field in VORBIS_TEXT.items():
        values = tags.get(key) if tags else None
        if values:
            out.setdefault(field, values[0])
    front = [p for p in pictures if p.type == 3]
    for p in (front or pictures)[:1]:
        out.setdefault("cover", "%s:%d" % (p.mime, len(p.data)))


def normalise(out):
    """Number pairs become their parts, dates their year, as the tag record holds them."""
    for field in ("track", "disc"):
        if field in out:
            parts = out.pop(field).split("/")
            out[field + "_no"] = str(int(parts[0]))
            if len(parts) > 1:
                out[field + "_total"] = str(int(parts[1]))
    if "year" in out:
        out["year"] = str(int(str(out["year"])[:4]))
    return out


def read(path):
    out = {}
    try:
        from_id3(ID3(path), out)
    except ID3NoHeaderError:
        pass
    try:
        f = mutagen.File(path)
    except mutagen.MutagenError:
        f = None
    if f is not None and f.tags is not None:
        if isinstance(f.tags, ID3):
            from_id3(f.tags, out)
        else:
            pictures = list(getattr(f, "pictures", []))
            if not pictures:
                import base64
                from mutagen.flac import Picture
                for b64 in f.tags.get("metadata_block_picture", []):
                    pictures.append(Picture(base64.b64decode(b64)))
            from_vorbis(f.tags, pictures, out)
    return normalise(out)


for path in sys.argv[1:]:
    for field, value in sorted(read(path).items()):
        print("%s|%s=%s" % (path, field, value))
