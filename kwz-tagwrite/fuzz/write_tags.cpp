// Runs the tag writer over damaged files: the first byte picks the kind of file, the second
// the edit, the rest is the file. Whatever the writer accepts must keep the regions it
// promises to copy.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/id3.h"
#include "kwz-tagwrite/src/lib.h"
#include "kwz-tagwrite/src/mp4.h"

namespace {

using namespace kwz::tagwrite;
using Span = std::span<const uint8_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

TagEdit edit_from(uint8_t bits) {
    TagEdit edit;
    // A long title outgrows a page, a FLAC block's padding and an MP4 movie box alike.
    if (bits & 0x01) edit.title = TextEdit::set(std::string(bits & 0x80 ? 70000 : 3, 't'));
    if (bits & 0x02) edit.artist = TextEdit::clear();
    if (bits & 0x04) {
        edit.track_number = FieldEdit<uint32_t>::set(bits);
        edit.disc_total = FieldEdit<uint32_t>::clear();
    }
    if (bits & 0x08) edit.year = FieldEdit<int32_t>::set(bits & 0x40 ? 0 : 1999);
    if (bits & 0x10) edit.cover = bits & 0x20 ? CoverEdit::remove() : CoverEdit::set("image/png", {0x89, 'P', 'N', 'G'});
    if (bits & 0x40) edit.genre = TextEdit::set("");
    return edit;
}

bool ends_with(Span out, Span tail) { return out.size() >= tail.size() && std::equal(tail.begin(), tail.end(), out.end() - tail.size()); }
bool starts_with(Span out, Span head) { return out.size() >= head.size() && std::equal(head.begin(), head.end(), out.begin()); }

// Behind the ID3v2 tag the audio is copied; an ID3v1 trailer may differ in its fields.
void check_mp3(Span in, Span out) {
    size_t start = 0;
    if (in.size() >= 10 && bytes::starts_with(in, "ID3")) start = *id3::tag_end(in, in[3] == 4 && (in[5] & 0x10));
    Span audio = in.subspan(start);
    check(out.size() >= audio.size());
    const bool trailer = out.size() >= 128 && bytes::starts_with(out.last(128), "TAG");
    const size_t fixed = trailer ? audio.size() - std::min<size_t>(audio.size(), 128) : audio.size();
    check(std::equal(audio.begin(), audio.begin() + fixed, out.end() - audio.size()));
}

// The bytes up to "fLaC" and the audio frames behind the last metadata block are copied.
void check_flac(Span in, Span out) {
    size_t at = in.size() >= 10 && bytes::starts_with(in, "ID3") ? *id3::tag_end(in, in[5] & 0x10) : 0;
    check(starts_with(out, in.first(at + 4)));
    at += 4;
    for (bool last = false; !last; at += 4 + bytes::be24(in.data() + at + 1)) last = in[at] & 0x80;
    check(ends_with(out, in.subspan(at)));
}

// Everything in front of the movie box, and behind it and the free boxes that follow it
// (room it may grow into), is copied.
void check_mp4(Span in, Span out) {
    mp4::Boxes boxes(in);
    for (auto box = boxes.next(); box && *box; box = boxes.next()) {
        if ((*box)->type != mp4::box_type("moov")) continue;
        check(starts_with(out, in.first((*box)->start)));
        size_t end = (*box)->start + (*box)->size;
        for (box = boxes.next(); box && *box; box = boxes.next()) {
            if ((*box)->type != mp4::box_type("free") && (*box)->type != mp4::box_type("skip")) break;
            end += (*box)->size;
        }
        check(ends_with(out, in.subspan(end)));
        return;
    }
    check(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto kind = static_cast<EditableKind>(data[0] & 3);
    const TagEdit edit = edit_from(data[1]);
    const Span in(data + 2, size - 2);
    const auto out = write_tags(kind, in, edit);
    if (!out) return 0;
    switch (kind) {
        case EditableKind::Mp3: check_mp3(in, *out); break;
        case EditableKind::Flac: check_flac(in, *out); break;
        case EditableKind::Mp4: check_mp4(in, *out); break;
        default: {
            // Laid out once, the header pages are laid out the same way again.
            const auto again = write_tags(kind, *out, TagEdit{});
            check(again && *again == *out);
        }
    }
    return 0;
}
