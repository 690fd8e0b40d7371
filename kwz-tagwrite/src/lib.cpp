/*
 * Refuses oversized files and unsuitable covers, then hands the file and the edit to the rewriter
 * for its kind.
 */
#include "kwz-tagwrite/src/lib.h"

#include "kwz-tagwrite/src/flac.h"
#include "kwz-tagwrite/src/id3.h"
#include "kwz-tagwrite/src/mp4.h"
#include "kwz-tagwrite/src/ogg.h"

namespace kwz::tagwrite {

Result<std::vector<uint8_t>> write_tags(EditableKind kind, std::span<const uint8_t> file, const TagEdit& edit) {
    if (file.size() > kMaxFileSize) return std::unexpected(TagWriteError::too_big());
    const CoverEdit& cover = edit.cover;
    // Checked before the formats part ways, since the MP4 item writer takes any type other than
    // PNG for JPEG. Bytes and type matter only when a cover is being set.
    if (cover.action == CoverEdit::Action::Set && (cover.bytes.empty() || (cover.mime != "image/jpeg" && cover.mime != "image/png")))
        return std::unexpected(TagWriteError::cannot_edit("the cover must be a JPEG or a PNG picture"));
    switch (kind) {
        case EditableKind::Mp3: return id3::rewrite(file, edit);
        case EditableKind::Flac: return flac::rewrite(file, edit);
        case EditableKind::Ogg: return ogg::rewrite(file, edit);
        case EditableKind::Mp4: return mp4::rewrite(file, edit);
        // Breaks out to the refusal below, where a value outside the enum ends up as well.
        case EditableKind::NotEditable: break;
    }
    return std::unexpected(TagWriteError::cannot_edit("tags of this kind of file cannot be written"));
}

}  // namespace kwz::tagwrite
