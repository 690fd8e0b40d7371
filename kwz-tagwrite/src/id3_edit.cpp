/*
 * Applies a tag edit to a list of ID3v2.4 frames and turns such a list into the bytes of a tag.
 * The edit works on the list alone: a changed field loses all frames of its id and gets at most
 * one new frame at the end, so untouched frames keep their order in front of the changed ones.
 * Older date frames are folded into TDRC before any field is edited. Writing comes last, and
 * checks sizes before it puts out a byte.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "kwz-demux/src/id3.h"
#include "kwz-demux/src/tags.h"
#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/id3_frames.h"

namespace kwz::tagwrite::id3 {
namespace {

// The largest value a syncsafe size holds: four bytes of 7 bits each, 28 bits in all.
constexpr uint32_t kMaxFrameData = 0x0FFFFFFF;

// The pointer leads into the vector, so it must not be used after frames are added or removed.
const Frame* first(const std::vector<Frame>& frames, uint32_t id) {
    const auto it = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.id == id; });
    return it == frames.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const std::vector<Frame>& frames, uint32_t id) {
    const Frame* frame = first(frames, id);
    return frame ? demux::id3::text_frame_value(frame->data) : std::nullopt;
}

void remove(std::vector<Frame>& frames, uint32_t id) {
    std::erase_if(frames, [&](const Frame& f) { return f.id == id; });
}

// Replaces every frame of the id by one UTF-8 text frame at the end of the list.
void replace_text(std::vector<Frame>& frames, uint32_t id, std::string_view text) {
    remove(frames, id);
    Frame frame{id, 0, {}};
    frame.data.reserve(1 + text.size());
    frame.data.push_back(3);  // UTF-8
    bytes::append(frame.data, text);
    frames.push_back(std::move(frame));
}

void edit_text(std::vector<Frame>& frames, uint32_t id, const TextEdit& edit) {
    if (edit.unchanged()) return;
    // A set edit for which written_text gives nothing ends like a removal: the old frames go and
    // none is added.
    if (const auto text = written_text(edit)) {
        replace_text(frames, id, *text);
    } else {
        remove(frames, id);
    }
}

// The old text is parsed first because both halves share one frame, and rewriting it for one half
// must not lose the other. Results of 5 and 12 give "5/12", 5 and 0 give "5", 0 and 12 give
// "0/12", and 0 and 0 remove the frame.
void edit_pair(std::vector<Frame>& frames, uint32_t id, const FieldEdit<uint32_t>& number,
               const FieldEdit<uint32_t>& total) {
    if (number.unchanged() && total.unchanged()) return;
    demux::tags::NumberPair old;
    if (const auto text = text_of(frames, id)) old = demux::tags::parse_number_pair(*text);
    const uint32_t n = number.applied_to(old.number.value_or(0));
    const uint32_t t = total.applied_to(old.total.value_or(0));
    if (t != 0) {
        replace_text(frames, id, std::to_string(n) + "/" + std::to_string(t));
    } else if (n != 0) {
        replace_text(frames, id, std::to_string(n));
    } else {
        remove(frames, id);
    }
}

void edit_cover(std::vector<Frame>& frames, const CoverEdit& cover) {
    if (cover.action == CoverEdit::Action::Unchanged) return;
    // Every APIC frame goes, whatever its picture type, both when a cover is set and when it is
    // removed.
    remove(frames, frame_id("APIC"));
    if (cover.action != CoverEdit::Action::Set) return;
    Frame frame{frame_id("APIC"), 0, {}};
    frame.data.reserve(4 + cover.mime.size() + cover.bytes.size());
    frame.data.push_back(0);  // ISO-8859-1 MIME type and description
    bytes::append(frame.data, cover.mime);
    // The first 0 ends the MIME type, and the last one ends the description.
    for (const uint8_t b : {0, 3, 0}) frame.data.push_back(b);  // front cover, empty description
    bytes::append(frame.data, cover.bytes);
    frames.push_back(std::move(frame));
}

// Only TDRC carries the date in ID3v2.4; the ID3v2.3 date frames give way to it.
void move_date_to_tdrc(std::vector<Frame>& frames) {
    // Read before the loop below removes TYER. A TYER of "1999" becomes a TDRC of "1999"; the
    // other old date frames are dropped without being read.
    auto date = text_of(frames, frame_id("TDRC"));
    if (!date) date = text_of(frames, frame_id("TYER"));
    for (const char* old : {"TDAT", "TIME", "TORY", "TRDA", "TSIZ", "TYER"}) remove(frames, frame_id(old));
    // An existing TDRC frame is left as it is, even if no text could be read from it.
    if (date && !first(frames, frame_id("TDRC"))) replace_text(frames, frame_id("TDRC"), *date);
}

}  // namespace

void edit_frames(std::vector<Frame>& frames, const TagEdit& edit) {
    // Has to run before the year edit, which touches only TDRC: otherwise a TYER frame would bring
    // the old year back after a removal.
    move_date_to_tdrc(frames);
    edit_text(frames, frame_id("TIT2"), edit.title);
    edit_text(frames, frame_id("TPE1"), edit.artist);
    edit_text(frames, frame_id("TALB"), edit.album);
    edit_text(frames, frame_id("TPE2"), edit.album_artist);
    edit_text(frames, frame_id("TCON"), edit.genre);
    if (!edit.year.unchanged()) {
        if (edit.year.action == EditAction::Set && edit.year.value > 0) {
            replace_text(frames, frame_id("TDRC"), std::to_string(edit.year.value));
        } else {
            remove(frames, frame_id("TDRC"));
        }
    }
    edit_pair(frames, frame_id("TRCK"), edit.track_number, edit.track_total);
    edit_pair(frames, frame_id("TPOS"), edit.disc_number, edit.disc_total);
    edit_cover(frames, edit.cover);
}

// With 31 bytes of frames, a room of 2048 gives a body of 2038 and a tag of exactly 2048 bytes. A
// room of 40 leaves only 30 for the body, so the tag is written without padding and takes 41.
Result<std::vector<uint8_t>> write_tag(const std::vector<Frame>& frames, size_t room) {
    if (frames.empty()) return std::vector<uint8_t>{};
    uint64_t size = 0;
    for (const Frame& frame : frames) {
        if (frame.data.size() > kMaxFrameData)
            return std::unexpected(TagWriteError::cannot_edit("the tag would be bigger than ID3 allows"));
        size += 10 + frame.data.size();
    }
    if (size > kMaxFrameData) return std::unexpected(TagWriteError::cannot_edit("the tag would be bigger than ID3 allows"));
    const uint64_t padded = room >= 10 && room - 10 >= size && room - 10 <= kMaxFrameData ? room - 10 : size;
    // Version 4, revision 0 and no flags: no extended header, footer or tag-wide
    // unsynchronisation.
    std::vector<uint8_t> tag{'I', 'D', '3', 4, 0, 0};
    tag.reserve(10 + padded);
    bytes::put_syncsafe(tag, static_cast<uint32_t>(padded));
    for (const Frame& frame : frames) {
        bytes::put_be32(tag, frame.id);
        bytes::put_syncsafe(tag, static_cast<uint32_t>(frame.data.size()));
        bytes::put_be16(tag, frame.flags);
        bytes::append(tag, frame.data);
    }
    tag.resize(10 + padded, 0);
    return tag;
}

}  // namespace kwz::tagwrite::id3
