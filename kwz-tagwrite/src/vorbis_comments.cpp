/*
 * Reads, edits and writes a Vorbis comment block, kept as a vendor string and a list of raw
 * "KEY=value" strings in file order. parse fills the list, apply_edit removes the old comments of
 * each changed field and appends the new ones at the end, and to_bytes turns the list back into a
 * block. Fields that an edit leaves unchanged keep their comments byte for byte. picture_block and
 * base64 together turn a cover into text that fits in a comment.
 */
#include "kwz-tagwrite/src/vorbis_comments.h"

#include <algorithm>
#include <optional>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/tags.h"
#include "kwz-tagwrite/src/bytes.h"

namespace kwz::tagwrite {
namespace {

// Goes only into lists made by fresh; a parsed list keeps the vendor string it came with.
constexpr std::string_view kVendor = "Sonderquay";

TagWriteError cut_short() { return TagWriteError::damaged("the comment block is cut short"); }

// The position of the first "=" must equal the key's length, so "TITLEX=c" does not match TITLE.
// That check also keeps std::equal inside the comment.
bool key_is(std::string_view comment, std::string_view key) {
    const size_t equals = comment.find('=');
    if (equals == std::string_view::npos || equals != key.size()) return false;
    return std::equal(key.begin(), key.end(), comment.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

bool key_in(std::string_view comment, std::initializer_list<std::string_view> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return key_is(comment, key); });
}

bool valid_utf8(std::string_view text) { return core::utf8_lossy(text) == text; }

}  // namespace

VorbisComments VorbisComments::fresh() {
    VorbisComments list;
    list.vendor_ = kVendor;
    return list;
}

// Lengths are held in 64 bits, so adding to a 32-bit length from the file cannot wrap. The
// smallest block is 8 bytes: an empty vendor and a count of 0.
Result<VorbisComments> VorbisComments::parse(std::span<const uint8_t> block) {
    const uint64_t length = block.size();
    if (length < 4) return std::unexpected(cut_short());
    const uint64_t vendor = bytes::le32(block.data());
    if (vendor + 4 > length || length < vendor + 8) return std::unexpected(cut_short());
    const uint64_t count = bytes::le32(block.data() + 4 + vendor);
    // Each comment takes at least its 4 length bytes, which bounds the count before memory is
    // reserved for it. A count of 3 with 8 bytes left fails, as 12 > 8.
    if (count * 4 > length - (vendor + 8)) return std::unexpected(cut_short());
    VorbisComments list;
    list.vendor_.assign(reinterpret_cast<const char*>(block.data()) + 4, static_cast<size_t>(vendor));
    list.comments_.reserve(static_cast<size_t>(count));
    uint64_t at = vendor + 8;
    for (uint64_t i = 0; i < count; ++i) {
        if (length - at < 4) return std::unexpected(cut_short());
        const uint64_t size = bytes::le32(block.data() + at);
        at += 4;
        if (size > length - at) return std::unexpected(cut_short());
        list.comments_.emplace_back(reinterpret_cast<const char*>(block.data() + at), static_cast<size_t>(size));
        at += size;
    }
    return list;
}

void VorbisComments::remove_keys(std::initializer_list<std::string_view> keys) {
    std::erase_if(comments_, [&](const std::string& comment) { return key_in(comment, keys); });
}

// Appends without looking for duplicates; to replace a value, call remove_keys first.
void VorbisComments::push(std::string_view key, std::string_view value) {
    std::string comment(key);
    comment += '=';
    comment += value;
    comments_.push_back(std::move(comment));
}

// Points at the whole "KEY=value" string, so callers cut the key off themselves. List order
// decides, not the order of the keys. The pointer must not be used after the list changes.
const std::string* VorbisComments::first_value(std::initializer_list<std::string_view> keys) const {
    const auto it = std::find_if(comments_.begin(), comments_.end(), [&](const std::string& c) { return key_in(c, keys); });
    return it == comments_.end() ? nullptr : &*it;
}

// Number and total are read before either is removed, because one comment may hold both. With
// "TRACKNUMBER=3/12" and the number set to 4, the 12 is kept and written as a comment of its own.
void VorbisComments::edit_pair(const FieldEdit<uint32_t>& number, const FieldEdit<uint32_t>& total,
                               std::string_view number_key, std::initializer_list<std::string_view> total_keys) {
    if (number.unchanged() && total.unchanged()) return;
    demux::tags::NumberPair pair;
    if (const std::string* comment = first_value({number_key})) {
        const std::string_view value = std::string_view(*comment).substr(number_key.size() + 1);
        if (valid_utf8(value)) pair = demux::tags::parse_number_pair(value);
    }
    uint32_t n = pair.number.value_or(0);
    uint32_t t = pair.total.value_or(0);
    // A total with its own comment wins over the one inside the number, but only if it parses.
    if (const std::string* comment = first_value(total_keys)) {
        const std::string_view value = std::string_view(*comment).substr(comment->find('=') + 1);
        if (const auto read = demux::tags::parse_u32(core::trim_unicode(value))) t = *read;
    }
    remove_keys({number_key});
    remove_keys(total_keys);
    n = number.applied_to(n);
    t = total.applied_to(t);
    // Zero stands for a missing value, so it is not written.
    if (n != 0) push(number_key, std::to_string(n));
    // The total is written under the first of its keys.
    if (t != 0) push(*total_keys.begin(), std::to_string(t));
}

void VorbisComments::apply_edit(const TagEdit& edit, bool cover_comment) {
    // The first key is the one written; the others are further spellings that are removed with it.
    // When written_text gives no value, the field is just removed.
    const auto text = [this](const TextEdit& field, std::initializer_list<std::string_view> keys) {
        if (field.unchanged()) return;
        remove_keys(keys);
        if (const auto value = written_text(field)) push(*keys.begin(), *value);
    };
    text(edit.title, {"TITLE"});
    text(edit.artist, {"ARTIST"});
    text(edit.album, {"ALBUM"});
    text(edit.album_artist, {"ALBUMARTIST", "ALBUM ARTIST"});
    text(edit.genre, {"GENRE"});
    edit_pair(edit.track_number, edit.track_total, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS", "TRACKSTOTAL"});
    edit_pair(edit.disc_number, edit.disc_total, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS", "DISCSTOTAL"});
    if (!edit.year.unchanged()) {
        remove_keys({"DATE", "YEAR"});
        if (edit.year.action == EditAction::Set && edit.year.value > 0) push("DATE", std::to_string(edit.year.value));
    }
    if (edit.cover.action != CoverEdit::Action::Unchanged) {
        // All three keys go even when cover_comment is false, so no old cover stays in the
        // comments.
        remove_keys({"METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"});
        if (cover_comment && edit.cover.action == CoverEdit::Action::Set)
            push("METADATA_BLOCK_PICTURE", base64(picture_block(edit.cover.mime, edit.cover.bytes)));
    }
}

std::vector<uint8_t> VorbisComments::to_bytes() const {
    size_t size = 8 + vendor_.size();
    for (const std::string& comment : comments_) size += 4 + comment.size();
    std::vector<uint8_t> out;
    out.reserve(size);
    bytes::put_le32(out, static_cast<uint32_t>(vendor_.size()));
    bytes::append(out, vendor_);
    bytes::put_le32(out, static_cast<uint32_t>(comments_.size()));
    for (const std::string& comment : comments_) {
        bytes::put_le32(out, static_cast<uint32_t>(comment.size()));
        bytes::append(out, comment);
    }
    return out;
}

// The fields are big-endian, unlike the little-endian lengths of a comment block. The 32 bytes
// reserved are eight 4-byte fields: the type, two lengths and five zeros.
std::vector<uint8_t> picture_block(std::string_view mime, std::span<const uint8_t> picture) {
    std::vector<uint8_t> out;
    out.reserve(32 + mime.size() + picture.size());
    bytes::put_be32(out, 3);  // front cover
    bytes::put_be32(out, static_cast<uint32_t>(mime.size()));
    bytes::append(out, mime);
    for (int i = 0; i < 5; ++i) bytes::put_be32(out, 0);  // description, width, height, depth, colours
    bytes::put_be32(out, static_cast<uint32_t>(picture.size()));
    bytes::append(out, picture);
    return out;
}

std::string base64(std::span<const uint8_t> in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[v >> shift & 63];
    }
    if (const size_t rest = in.size() - i; rest > 0) {
        // One byte left gives two characters and "==", two bytes give three and "=". For "f",
        // 0x66, v is 0x660000, whose top two groups are 25 and 32: "Zg==".
        const uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kwz::tagwrite
