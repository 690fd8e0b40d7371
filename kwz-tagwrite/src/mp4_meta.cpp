/*
 * Rebuilds the meta box of an MP4 file around a new item list. build_meta finds the old list or
 * starts a fresh one, and build_ilst fills it. The edit is first gathered as keys to leave out and
 * finished new item boxes; then the old items are copied except for those keys, and the new ones
 * are appended. Changed items therefore end up behind the untouched ones, and the other children
 * of meta are copied as they are.
 */
#include <algorithm>
#include <string>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/mp4.h"
#include "kwz-tagwrite/src/mp4_children.h"

namespace kwz::tagwrite::mp4 {
namespace {

enum DataType : uint32_t { kBinary = 0, kUtf8 = 1, kJpeg = 13, kPng = 14 };

// Collects the outcome of the edit before any old item is copied. A key in removed without a
// matching box in added deletes that item.
struct Items {
    std::vector<uint32_t> removed;  // keys of old items to leave out
    std::vector<uint8_t> added;     // the new item boxes, in order

    // An item is a box holding one data box: 8 bytes for each header, then 8 for type and locale,
    // then the value. A 5-byte text gives an outer size of 29 and an inner size of 21.
    void add(uint32_t key, uint32_t data_type, std::span<const uint8_t> value) {
        bytes::put_be32(added, static_cast<uint32_t>(8 + 8 + 8 + value.size()));
        bytes::put_be32(added, key);
        bytes::put_be32(added, static_cast<uint32_t>(8 + 8 + value.size()));
        bytes::put_be32(added, box_type("data"));
        bytes::put_be32(added, data_type);
        bytes::put_be32(added, 0);  // locale
        bytes::append(added, value);
    }
    void add_text(uint32_t key, std::string_view text) {
        add(key, kUtf8, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

// The number and total of the first old trkn or disk item; 0 and 0 when unreadable.
std::pair<uint32_t, uint32_t> old_pair(std::span<const uint8_t> old_items, uint32_t key) {
    Boxes items(old_items);
    // A walk that fails just ends the search with 0 and 0; build_ilst walks the same items
    // afterwards and reports an error at this level.
    for (auto item = items.next(); item && *item; item = items.next()) {
        if ((*item)->type != key) continue;
        Boxes inner(items.payload_of(**item));
        for (auto data = inner.next(); data && *data; data = inner.next()) {
            if ((*data)->type != box_type("data")) continue;
            const auto payload = inner.payload_of(**data);
            // The payload has 8 bytes of type and locale and 2 unused ones, then the number at 10
            // and the total at 12, hence at least 14.
            if (payload.size() < 14) break;
            return {bytes::be16(payload.data() + 10), bytes::be16(payload.data() + 12)};
        }
        break;
    }
    return {0, 0};
}

void edit_pair(Items& items, std::span<const uint8_t> old_items, uint32_t key, size_t value_size,
               const FieldEdit<uint32_t>& number, const FieldEdit<uint32_t>& total) {
    if (number.unchanged() && total.unchanged()) return;
    // Only marks the item for removal; the old bytes are still there for old_pair to read, so that
    // both halves can be written back together.
    items.removed.push_back(key);
    const auto [old_n, old_t] = old_pair(old_items, key);
    // Each half has 16 bits in the item, so 70000 is written as 65535 instead of wrapping to 4464.
    const uint32_t n = std::min<uint32_t>(number.applied_to(old_n), 0xFFFF);
    const uint32_t t = std::min<uint32_t>(total.applied_to(old_t), 0xFFFF);
    // The key is already marked, so returning here removes the item.
    if (n == 0 && t == 0) return;
    // The value size must be at least 6 for the writes below. Both halves are big-endian: 300 is
    // stored as 1 and 44.
    std::vector<uint8_t> value(value_size, 0);
    value[2] = uint8_t(n >> 8), value[3] = uint8_t(n);
    value[4] = uint8_t(t >> 8), value[5] = uint8_t(t);
    items.add(key, kBinary, value);
}

// The payload of a new meta box: version and flags, an mdir handler, the item list.
std::vector<uint8_t> fresh_meta_payload(std::span<const uint8_t> ilst) {
    std::vector<uint8_t> payload(4, 0);
    // The size of the handler box: 8 bytes of header, 8 zeros, 8 of handler type and manufacturer,
    // and 9 zeros.
    bytes::put_be32(payload, 33);
    bytes::append(payload, "hdlr");
    payload.resize(payload.size() + 8, 0);  // version, flags, pre-defined
    bytes::append(payload, "mdirappl");
    payload.resize(payload.size() + 9, 0);  // reserved, empty name
    bytes::append(payload, ilst);
    return payload;
}

}  // namespace

Result<std::vector<uint8_t>> build_ilst(std::span<const uint8_t> old_items, const TagEdit& edit) {
    Items items;
    // The key is marked even if there is no text to write, which is how a removal comes about.
    // Marking it also keeps the old item from standing beside the new one.
    const auto text = [&](const TextEdit& field, uint32_t key) {
        if (field.unchanged()) return;
        items.removed.push_back(key);
        if (const auto value = written_text(field)) items.add_text(key, *value);
    };
    text(edit.title, box_type("\xA9nam"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the A
    // would become part of it. The same holds for the a of "alb" and the d of "day", but not for
    // the n of "nam".
    text(edit.artist, box_type("\xA9" "ART"));
    text(edit.album, box_type("\xA9" "alb"));
    text(edit.album_artist, box_type("aART"));
    // Removed on every genre edit, since an old numbered genre would otherwise remain next to the
    // new text.
    if (!edit.genre.unchanged()) items.removed.push_back(box_type("gnre"));  // the numbered genre
    text(edit.genre, box_type("\xA9gen"));
    if (!edit.year.unchanged()) {
        items.removed.push_back(box_type("\xA9" "day"));
        // Setting the year to 0 removes it.
        if (edit.year.action == EditAction::Set && edit.year.value > 0)
            items.add_text(box_type("\xA9" "day"), std::to_string(edit.year.value));
    }
    edit_pair(items, old_items, box_type("trkn"), 8, edit.track_number, edit.track_total);
    edit_pair(items, old_items, box_type("disk"), 6, edit.disc_number, edit.disc_total);
    if (edit.cover.action != CoverEdit::Action::Unchanged) {
        items.removed.push_back(box_type("covr"));
        if (edit.cover.action == CoverEdit::Action::Set)
            items.add(box_type("covr"), edit.cover.mime == "image/png" ? kPng : kJpeg, edit.cover.bytes);
    }

    std::vector<uint8_t> payload;
    payload.reserve(old_items.size() + items.added.size());
    Boxes boxes(old_items);
    for (;;) {
        auto item = boxes.next();
        if (!item) return std::unexpected(item.error());
        if (!*item) break;
        // Compares by key, so duplicates of an edited item all go; other items are copied whole,
        // header included.
        if (std::find(items.removed.begin(), items.removed.end(), (*item)->type) == items.removed.end())
            bytes::append(payload, boxes.bytes_of(**item));
    }
    bytes::append(payload, items.added);
    return payload;
}

Result<std::vector<uint8_t>> build_meta(std::optional<std::span<const uint8_t>> old, const TagEdit& edit) {
    // A missing item list is treated as one without items, so the same code builds it from
    // nothing. The result is an ilst box even if the edit adds no item.
    const auto ilst_box = [&](std::optional<std::span<const uint8_t>> old_items) -> Result<std::vector<uint8_t>> {
        auto items = build_ilst(old_items.value_or(std::span<const uint8_t>()), edit);
        if (!items) return std::unexpected(items.error());
        return make_box(box_type("ilst"), *items);
    };
    if (!old) {
        auto ilst = ilst_box(std::nullopt);
        if (!ilst) return ilst;
        return make_box(box_type("meta"), fresh_meta_payload(*ilst));
    }
    // A meta box is a full box (4 bytes of version and flags), but some writers lay it out
    // as a plain box: the handler box right at the start tells.
    const auto payload = *old;
    // The handler's name is at 8 behind version and flags plus a box size, or at 4 in the plain
    // layout. If it is at neither place, the box is taken as a full one.
    const bool plain = !(payload.size() >= 12 && bytes::starts_with(payload.subspan(8), "hdlr")) &&
                       payload.size() >= 8 && bytes::starts_with(payload.subspan(4), "hdlr");
    const size_t prefix = plain ? 0 : 4;
    // Needed before the subspan below, which must not start behind the end of the payload.
    if (payload.size() < prefix) return std::unexpected(TagWriteError::damaged("the meta box is cut short"));
    auto children = replace_child(payload.subspan(prefix), box_type("ilst"), FurtherBoxes::Drop, ilst_box);
    if (!children) return children;
    // Version and flags are carried over in front of the rebuilt children; for the plain layout
    // this copies nothing.
    std::vector<uint8_t> new_payload(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(prefix));
    bytes::append(new_payload, *children);
    return make_box(box_type("meta"), new_payload);
}

}  // namespace kwz::tagwrite::mp4
