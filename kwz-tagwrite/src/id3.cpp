#include "kwz-tagwrite/src/id3.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

#include "kwz-demux/src/framed.h"
#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/id3_frames.h"

namespace kwz::tagwrite::id3 {
namespace {

constexpr size_t kTrailerSize = 128;
constexpr size_t kTrailerText = 30;

// One byte per character, the first 30 characters: Latin-1 as itself, the rest as "?".
void put_trailer_text(uint8_t* field, const TextEdit& edit) {
    if (edit.unchanged()) return;
    std::fill_n(field, kTrailerText, 0);
    if (edit.action != EditAction::Set) return;
    const auto* s = reinterpret_cast<const uint8_t*>(edit.value.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(edit.value.size(), INT32_MAX));
    for (int32_t at = 0, count = 0; at < length && count < int32_t{kTrailerText}; ++count) {
        UChar32 c;
        U8_NEXT(s, at, length, c);
        field[count] = c >= 1 && c <= 255 ? static_cast<uint8_t>(c) : '?';
    }
}

void put_trailer_year(uint8_t* field, const FieldEdit<int32_t>& year) {
    if (year.unchanged()) return;
    std::fill_n(field, 4, 0);
    if (year.action != EditAction::Set || year.value < 1 || year.value > 9999) return;
    for (int i = 3, v = year.value; i >= 0; --i, v /= 10) field[i] = static_cast<uint8_t>('0' + v % 10);
}

// Byte 125 is 0 only when the trailer is ID3v1.1, whose byte 126 is the track number;
// otherwise both belong to the comment.
void put_trailer_track(uint8_t* trailer, const FieldEdit<uint32_t>& track) {
    if (track.unchanged()) return;
    if (track.action == EditAction::Set && track.value >= 1 && track.value <= 255) {
        trailer[125] = 0;
        trailer[126] = static_cast<uint8_t>(track.value);
    } else if (trailer[125] == 0) {
        trailer[126] = 0;
    }
}

void update_trailer(std::vector<uint8_t>& file, const TagEdit& edit) {
    if (file.size() < kTrailerSize) return;
    uint8_t* trailer = file.data() + file.size() - kTrailerSize;
    if (!bytes::starts_with({trailer, 3}, "TAG")) return;
    put_trailer_text(trailer + 3, edit.title);
    put_trailer_text(trailer + 33, edit.artist);
    put_trailer_text(trailer + 63, edit.album);
    put_trailer_year(trailer + 93, edit.year);
    put_trailer_track(trailer, edit.track_number);
    if (!edit.genre.unchanged()) trailer[127] = 255;
}

// Whether an MPEG audio frame lies between the ID3v2 tag and an ID3v1 trailer, found as the
// player finds its first one: a frame header whose frame reaches the end of the audio or is
// followed by another of the same stream. Padding, zeros or anything else alone are no audio.
bool holds_audio(std::span<const uint8_t> behind_tag) {
    size_t end = behind_tag.size();
    if (end >= kTrailerSize && bytes::starts_with(behind_tag.subspan(end - kTrailerSize), "TAG")) end -= kTrailerSize;
    const auto audio = behind_tag.first(end);
    for (size_t at = 0; (at = bytes::find_sync(audio, at)) < audio.size(); ++at) {
        const auto header = demux::framed::check_frame_header(audio.subspan(at));
        if (!header) continue;
        if (header->frame_len >= audio.size() - at) return true;
        const auto next = demux::framed::check_frame_header(audio.subspan(at + header->frame_len));
        if (next && next->key == header->key) return true;
    }
    return false;
}

}  // namespace

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit) {
    auto existing = read_tag(file);
    if (!existing) return std::unexpected(existing.error());
    edit_frames(existing->frames, edit);
    auto tag = write_tag(existing->frames, existing->audio_start);
    if (!tag) return std::unexpected(tag.error());
    const auto audio = file.subspan(existing->audio_start);
    if (!holds_audio(audio)) return std::unexpected(TagWriteError::no_audio());
    std::vector<uint8_t> out;
    out.reserve(tag->size() + audio.size());
    bytes::append(out, *tag);
    bytes::append(out, audio);
    update_trailer(out, edit);
    return out;
}

}  // namespace kwz::tagwrite::id3
