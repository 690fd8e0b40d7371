#include "kwz-tagwrite/src/probe.h"

#include "kwz-core/src/text.h"
#include "kwz-tagwrite/src/bytes.h"

namespace kwz::tagwrite {

EditableKind editable_kind(std::string_view path, std::span<const uint8_t> head) {
    if (bytes::starts_with(head, "fLaC")) return EditableKind::Flac;
    if (bytes::starts_with(head, "OggS")) return EditableKind::Ogg;
    if (head.size() >= 8 && bytes::starts_with(head.subspan(4), "ftyp")) return EditableKind::Mp4;
    const std::string name = core::ascii_lower(path);
    // A FLAC file may carry an ID3v2 tag in front; anything else that starts with one is MP3.
    if (bytes::starts_with(head, "ID3")) return name.ends_with(".flac") ? EditableKind::Flac : EditableKind::Mp3;
    if (name.ends_with(".mp3") && head.size() >= 2 && head[0] == 0xFF && head[1] >= 0xE0) return EditableKind::Mp3;
    return EditableKind::NotEditable;
}

}  // namespace kwz::tagwrite
