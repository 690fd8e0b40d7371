/*
 * Walks a length-prefixed list of KEY=value comments and files each value in the tag record. Every
 * length is checked against the bytes left before it is used, and the first one that does not fit
 * ends the walk while what was read before stays. Keys are put in upper case once, then matched
 * exactly. Pictures take a separate path: they are decoded from Base64, offered as candidates and
 * settled only after the last comment.
 */
#include "kwz-demux/src/vorbis_comment.h"

#include <algorithm>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/picture.h"

namespace kwz::demux::tags {

namespace {

// Base64 pictures may be a little larger than the picture limit (the structure's fields).
constexpr size_t kMaxBase64Picture = 16'781'312;
// Bounds the work when a damaged count field claims up to four billion entries.
constexpr uint32_t kMaxComments = 10'000;

uint32_t load_le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The key must already be in upper case. Pictures are handled before the text is decoded and
// trimmed, so their large values skip that copy.
void apply_comment(std::string_view key, std::string_view raw_value, Tags& tags, CoverChoice& pictures) {
    if (key == "METADATA_BLOCK_PICTURE") {
        if (!core::is_valid_utf8(raw_value)) return;
        if (auto picture = parse_flac_picture(decode_base64(raw_value, kMaxBase64Picture)))
            pictures.offer(std::move(*picture));
        return;
    }
    const std::string decoded = core::utf8_lossy(raw_value);
    const std::string_view value = core::trim_unicode(decoded);
    if (value.empty()) return;
    // A "3/12" fills both fields, so a later TRACKTOTAL of 14 no longer changes the 12.
    auto pair_into = [&](std::optional<uint32_t>& number, std::optional<uint32_t>& total) {
        const auto pair = parse_number_pair(value);
        fill(number, pair.number);
        fill(total, pair.total);
    };
    if (key == "TITLE") fill_text(tags.title, value);
    else if (key == "ARTIST") fill_text(tags.artist, value);
    else if (key == "ALBUM") fill_text(tags.album, value);
    else if (key == "ALBUMARTIST" || key == "ALBUM ARTIST" || key == "ALBUM_ARTIST") fill_text(tags.album_artist, value);
    else if (key == "GENRE") fill_text(tags.genre, value);
    else if (key == "DATE" || key == "YEAR") fill(tags.year, parse_year(value));
    else if (key == "TRACKNUMBER") pair_into(tags.track_no, tags.track_total);
    else if (key == "TRACKTOTAL" || key == "TOTALTRACKS") fill(tags.track_total, parse_u32(value));
    else if (key == "DISCNUMBER") pair_into(tags.disc_no, tags.disc_total);
    else if (key == "DISCTOTAL" || key == "TOTALDISCS") fill(tags.disc_total, parse_u32(value));
    else tags.apply_extended_field(key, value);
}

}  // namespace

std::vector<uint8_t> decode_base64(std::string_view text, size_t limit) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0) continue;
        // Six bits enter per character and a byte leaves once eight are there. "TW" is 19 and 22:
        // 19 << 6 | 22 = 1238 with 12 bits held, and 1238 >> 4 = 77, the letter 'M'; four bits
        // wait for the next character. The mask drops old bits that were already written.
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
            // Tested after the byte is added, so a result that was cut is limit + 1 bytes long and
            // can be told from one that just fits.
            if (out.size() > limit) break;
        }
    }
    return out;
}

void read_vorbis_comments(std::span<const uint8_t> bytes, Tags& tags) {
    if (bytes.size() < 4) return;
    // Held in 64 bits so that 8 + vendor cannot wrap for a length near the 32-bit maximum.
    const uint64_t vendor = load_le32(bytes.data());
    if (bytes.size() < 8 + vendor) return;
    const uint32_t count = std::min(load_le32(&bytes[4 + vendor]), kMaxComments);
    auto rest = bytes.subspan(8 + vendor);
    CoverChoice pictures;
    for (uint32_t i = 0; i < count && rest.size() >= 4; ++i) {
        const uint64_t length = load_le32(rest.data());
        if (length > rest.size() - 4) break;
        const std::string_view comment(reinterpret_cast<const char*>(rest.data() + 4), length);
        // The rest moves on before the comment is examined, so an entry without '=' is skipped and
        // the walk stays aligned.
        rest = rest.subspan(4 + length);
        const size_t equals = comment.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string key = upper_ascii(core::utf8_lossy(comment.substr(0, equals)));
        apply_comment(key, comment.substr(equals + 1), tags, pictures);
    }
    pictures.settle(tags);
}

}  // namespace kwz::demux::tags
