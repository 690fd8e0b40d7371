/*
 * Turns the metadata under a movie's user data box into tags and chapters. read_udta_meta finds
 * the item list and the chapter list, and each is read on its own, so a damaged one does not cost
 * the other. Each item is dispatched by its type: an index into the key table, a free-form name,
 * or a four-byte code. Parsing failures are swallowed here, and whatever was stored before them
 * stays.
 */
#include "kwz-core/src/text.h"
#include "kwz-demux/src/mp4/mp4.h"
#include "kwz-demux/src/sort.h"

namespace kwz::demux::mp4 {

namespace {

constexpr size_t kMaxKeys = 1000;
constexpr uint32_t kWellKnownPng = 14;

// A payload that does not parse counts as having no children, so one damaged item is passed over
// and the loop in read_item_list goes on.
std::vector<ChildBox> children_or_none(std::span<const uint8_t> payload) {
    return parse_child_boxes(payload).value_or(std::vector<ChildBox>{});
}

// The view borrows the bytes and has no terminator, so it must not outlive the payload.
std::string_view as_text(std::span<const uint8_t> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The value as text when it is valid, non-empty UTF-8; no trimming.
std::optional<std::string> text_value(std::span<const uint8_t> value) {
    if (value.empty() || !core::is_valid_utf8(value)) return std::nullopt;
    return std::string(as_text(value));
}

std::optional<uint32_t> year_value(std::span<const uint8_t> value) {
    const auto text = text_value(value);
    return text ? tags::parse_year(*text) : std::nullopt;
}

// Key names of the QuickTime key table, each cut to the part after its last dot.
std::vector<std::string> read_keys(std::span<const ChildBox> meta) {
    std::vector<std::string> keys;
    const ChildBox* box = find_box(meta, fourcc("keys"));
    // Eight bytes, version and flags then the count, must be there for the unchecked read of the
    // count below.
    if (!box || box->payload.size() <= 7) return keys;
    ByteCursor c(box->payload);
    (void)c.skip(4);
    const uint32_t count = *c.read_u32();
    for (uint32_t i = 0; i < count && i < kMaxKeys; ++i) {
        auto size = c.read_u32();
        // An entry's size counts its own 8-byte header, so a size under 8 must be refused before
        // the subtraction, which would wrap. Reading stops at a bad entry rather than skipping it,
        // since items refer to keys by position.
        if (!size || *size < 8 || !c.skip(4) || c.remaining() < *size - 8) break;
        const std::string name = core::utf8_lossy(*c.take(*size - 8));
        const size_t dot = name.rfind('.');
        keys.push_back(dot == std::string::npos ? name : name.substr(dot + 1));
    }
    return keys;
}

void read_number_pair(std::span<const uint8_t> v, std::optional<uint32_t>& number, std::optional<uint32_t>& total) {
    // Bytes 2-3 hold the number and 4-5 the total: 00 00 00 03 00 0C gives 3 of 12. A zero clears
    // the field, while a value that is too short leaves both untouched.
    if (v.size() < 6) return;
    const uint16_t n = load_be16(v.data() + 2), t = load_be16(v.data() + 4);
    number = n ? std::optional<uint32_t>(n) : std::nullopt;
    total = t ? std::optional<uint32_t>(t) : std::nullopt;
}

void apply_key_item(const std::string& key, std::span<const ChildBox> item, Tags& tags) {
    const ChildBox* data = find_box(item, fourcc("data"));
    if (!data || data->payload.size() < 8) return;
    // The first 8 bytes of a data box are its type indicator and locale; the value follows.
    const auto value = text_value(data->payload.subspan(8));
    if (!value) return;
    const std::string lower = core::ascii_lower(key);
    if (lower == "artist") tags::fill(tags.artist, value);
    else if (lower == "title") tags::fill(tags.title, value);
    else if (lower == "album") tags::fill(tags.album, value);
    else tags.apply_extended_field(key, *value);
}

void apply_free_form_item(std::span<const ChildBox> item, Tags& tags) {
    const ChildBox* name = find_box(item, fourcc("name"));
    const ChildBox* data = find_box(item, fourcc("data"));
    if (!name || !data || name->payload.size() <= 3 || data->payload.size() <= 7) return;
    // The name has 4 bytes of version and flags before its text, the data 8 before its value.
    // Unlike text_value, this lets an empty value through.
    const auto key = name->payload.subspan(4), value = data->payload.subspan(8);
    if (core::is_valid_utf8(key) && core::is_valid_utf8(value)) tags.apply_extended_field(as_text(key), as_text(value));
}

void apply_item(uint32_t type, std::span<const ChildBox> item, Tags& tags) {
    const ChildBox* data = find_box(item, fourcc("data"));
    if (!data || data->payload.size() < 8) return;
    const auto v = data->payload.subspan(8);
    switch (type) {
        case fourcc("\xA9nam"): tags.title = text_value(v); break;
        // The literal is split because a hex escape takes in every hex digit after it, and A is
        // one. Text that is not usable keeps the earlier artist here, whereas a bad title or album
        // clears its field.
        case fourcc("\xA9" "ART"):
            if (auto artist = text_value(v)) tags.artist = std::move(artist);
            break;
        case fourcc("aART"):
            tags.album_artist = text_value(v);
            // The album artist only stands in for a missing artist; a track artist read later
            // still replaces it, so the order of the items does not matter.
            if (!tags.artist) tags.artist = text_value(v);
            break;
        case fourcc("\xA9" "alb"): tags.album = text_value(v); break;
        case fourcc("\xA9gen"): tags.genre = text_value(v); break;
        case fourcc("\xA9" "day"): tags.year = year_value(v); break;
        case fourcc("trkn"): read_number_pair(v, tags.track_no, tags.track_total); break;
        case fourcc("disk"): read_number_pair(v, tags.disc_no, tags.disc_total); break;
        case fourcc("covr"):
            if (!v.empty()) {
                // The low 24 bits of the indicator are the value's type; whatever is not PNG is
                // labelled JPEG.
                const uint32_t well_known = load_be32(data->payload.data()) & 0xFFFFFF;
                tags.cover = CoverArt{well_known == kWellKnownPng ? "image/png" : "image/jpeg", {v.begin(), v.end()}};
            }
            break;
        case fourcc("pgap"):
            if (!v.empty() && v[0] == 1) tags.gapless = true;
            break;
        default: break;
    }
}

void read_item_list(std::span<const ChildBox> meta, Tags& tags) {
    const ChildBox* ilst = find_box(meta, fourcc("ilst"));
    if (!ilst) return;
    const auto keys = read_keys(meta);
    for (const ChildBox& item : children_or_none(ilst->payload)) {
        const auto children = children_or_none(item.payload);
        // Key indices count from 1, so type 1 means keys[0]. With at most kMaxKeys keys, an index
        // cannot be mistaken for a printable four-byte code, whose value is far larger.
        if (item.type >= 1 && item.type <= keys.size()) apply_key_item(keys[item.type - 1], children, tags);
        else if (item.type == fourcc("----")) apply_free_form_item(children, tags);
        else apply_item(item.type, children, tags);
    }
}

void read_chapters(std::span<const uint8_t> chpl, std::vector<Chapter>& chapters) {
    // The entry count is the single byte at offset 8, so at most 255 chapters are read, starting
    // from byte 9.
    if (chpl.size() <= 8 || chpl[8] == 0) return;
    const unsigned count = chpl[8];
    ByteCursor c(chpl.subspan(9));
    for (unsigned read = 0; read < count && c.remaining() >= 8; ++read) {
        const auto start = static_cast<int64_t>(*c.read_u64());
        auto length = c.read_u8();
        if (!length) break;
        auto title = c.take(*length);
        if (!title) break;
        // Starts are stored in units of 100 ns, and dividing by 10 gives microseconds: 10,000,000
        // becomes 1,000,000, one second.
        chapters.push_back({core::utf8_lossy(*title), start / 10});
    }
    // Entries may be out of order in the file; those with equal starts keep their file order.
    stable_sort_by(chapters, &Chapter::start);
}

}  // namespace

void read_udta_meta(std::span<const uint8_t> payload, Tags& tags, std::vector<Chapter>& chapters) {
    auto udta = parse_child_boxes(payload);
    if (!udta) return;
    if (const ChildBox* meta = find_box(*udta, fourcc("meta")); meta && meta->payload.size() >= 4) {
        // The children of meta begin after 4 bytes of version and flags.
        if (auto children = parse_child_boxes(meta->payload.subspan(4))) read_item_list(*children, tags);
    }
    if (const ChildBox* chpl = find_box(*udta, fourcc("chpl"))) read_chapters(chpl->payload, chapters);
}

}  // namespace kwz::demux::mp4
