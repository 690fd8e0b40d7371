#include "kwz-tagwrite/src/mp4.h"

#include <cstdint>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/mp4_children.h"

namespace kwz::tagwrite::mp4 {
namespace {

// What the top level of the file holds, as far as the rewrite cares.
struct TopLevel {
    std::optional<BoxRef> movie;
    uint64_t free_behind_movie = 0;  // free boxes right behind the movie box: room it may grow into
    bool last_is_movie = false;
    bool media_after_movie = false;  // an mdat behind the movie box
    bool random_access_index = false;  // an mfra anywhere
    bool media = false;  // an mdat holding any bytes
};

Result<TopLevel> read_top_level(std::span<const uint8_t> file) {
    TopLevel top;
    std::optional<uint32_t> first_type;
    bool second_movie = false;
    bool free_run = false;  // still in the boxes right behind the movie box
    Boxes boxes(file);
    for (;;) {
        auto box = boxes.next();
        if (!box) return std::unexpected(box.error());
        if (!*box) break;
        const BoxRef& b = **box;
        if (!first_type) first_type = b.type;
        const bool free = b.type == box_type("free") || b.type == box_type("skip");
        if (free_run && free) top.free_behind_movie += b.size;
        free_run = (free_run && free) || (b.type == box_type("moov") && !top.movie);
        if (b.type == box_type("moov")) {
            if (top.movie) second_movie = true;
            else top.movie = b;
        }
        top.last_is_movie = top.movie && top.movie->start == b.start;
        top.media_after_movie |= top.movie && b.type == box_type("mdat");
        top.random_access_index |= b.type == box_type("mfra");
        top.media |= b.type == box_type("mdat") && b.size > b.header;
    }
    if (first_type != box_type("ftyp")) return std::unexpected(TagWriteError::damaged("not an MP4 file"));
    if (!top.movie) return std::unexpected(TagWriteError::damaged("no movie box"));
    if (second_movie) return std::unexpected(TagWriteError::damaged("more than one movie box"));
    return top;
}

// Whether some child of the type in the range passes the test (which gives a Result<bool>).
template <typename Test>
Result<bool> any_child(std::span<const uint8_t> range, uint32_t type, Test&& test) {
    Boxes boxes(range);
    for (;;) {
        auto box = boxes.next();
        if (!box) return std::unexpected(box.error());
        if (!*box) return false;
        if ((*box)->type != type) continue;
        Result<bool> hit = test(boxes.payload_of(**box));
        if (!hit || *hit) return hit;
    }
}

// Whether a track fragment header behind the movie box gives its base data offset as an
// absolute file position: such fragments would lose their media, since only the movie
// box's chunk offsets are moved.
Result<bool> has_absolute_fragments(std::span<const uint8_t> behind_movie) {
    const auto absolute_header = [](std::span<const uint8_t> tfhd) -> Result<bool> {
        return tfhd.size() >= 4 && (tfhd[3] & 0x01);  // base-data-offset-present
    };
    const auto traf = [&](std::span<const uint8_t> fragment) { return any_child(fragment, box_type("tfhd"), absolute_header); };
    return any_child(behind_movie, box_type("moof"),
                     [&](std::span<const uint8_t> moof) { return any_child(moof, box_type("traf"), traf); });
}

Result<std::vector<uint8_t>> new_user_data(std::optional<std::span<const uint8_t>> old, const TagEdit& edit) {
    const auto meta = [&](std::optional<std::span<const uint8_t>> old_meta) { return build_meta(old_meta, edit); };
    if (!old) {
        auto built = meta(std::nullopt);
        if (!built) return built;
        return make_box(box_type("udta"), *built);
    }
    auto children = replace_child(*old, box_type("meta"), FurtherBoxes::Drop, meta);
    if (!children) return children;
    return make_box(box_type("udta"), *children);
}

// Keeps the media data addressable after what began at `end` moved by `shift`.
Result<void> keep_offsets(std::span<const uint8_t> file, const TopLevel& top, std::span<uint8_t> movie, size_t end,
                          int64_t shift) {
    if (top.last_is_movie || !top.media_after_movie) return {};
    if (top.random_access_index)
        return std::unexpected(TagWriteError::cannot_edit("a fragmented file with a random access index"));
    auto absolute = has_absolute_fragments(file.subspan(end));
    if (!absolute) return std::unexpected(absolute.error());
    if (*absolute) return std::unexpected(TagWriteError::cannot_edit("a fragmented file whose fragments would move"));
    return fix_chunk_offsets(movie, end, shift);
}

// The bytes the new movie box may take: the old one's and those of the free boxes behind
// it, so that room a shrunk movie box left is used again rather than the file growing on
// every edit. A free box filling the rest has a 32-bit size.
uint64_t movie_room(const TopLevel& top) {
    const uint64_t room = top.movie->size + top.free_behind_movie;
    return room <= UINT32_MAX ? room : top.movie->size;
}

}  // namespace

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit) {
    auto top = read_top_level(file);
    if (!top) return std::unexpected(top.error());
    const BoxRef& old_movie = *top->movie;
    const auto old_payload = file.subspan(old_movie.start + old_movie.header, old_movie.size - old_movie.header);
    const auto user_data = [&](std::optional<std::span<const uint8_t>> old) { return new_user_data(old, edit); };
    auto payload = replace_child(old_payload, box_type("udta"), FurtherBoxes::Keep, user_data);
    if (!payload) return std::unexpected(payload.error());
    auto movie = make_box(box_type("moov"), *payload);
    if (!movie) return std::unexpected(movie.error());

    const uint64_t room = movie_room(*top);
    const int64_t shift = static_cast<int64_t>(movie->size()) - static_cast<int64_t>(room);
    const size_t room_end = old_movie.start + room;
    if (shift > -8 && shift != 0) {
        if (auto kept = keep_offsets(file, *top, *movie, room_end, shift); !kept) return std::unexpected(kept.error());
    }
    if (!top->media) return std::unexpected(TagWriteError::no_audio());
    std::vector<uint8_t> out;
    out.reserve(file.size() + 64 + static_cast<size_t>(std::max<int64_t>(shift, 0)));
    bytes::append(out, file.first(old_movie.start));
    bytes::append(out, *movie);
    if (shift <= -8) {  // a free box fills the room, so nothing behind the movie box moves
        const auto size = static_cast<uint32_t>(-shift);
        bytes::put_be32(out, size);
        bytes::append(out, "free");
        out.resize(out.size() + size - 8, 0);
    }
    bytes::append(out, file.subspan(room_end));
    return out;
}

}  // namespace kwz::tagwrite::mp4
