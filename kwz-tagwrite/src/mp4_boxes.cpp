/*
 * Reads and writes the basic MP4 box structure and moves chunk offsets when media data shifts. The
 * general walk takes 32-bit, 64-bit and open-ended sizes, while the offset fixer takes only 32-bit
 * ones and expects a movie box with an 8-byte header, as make_box builds it. The fixer descends
 * through the sample table path and patches the tables in place, so it has to run before the movie
 * box is copied to the output.
 */
#include <algorithm>
#include <array>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/mp4.h"

namespace kwz::tagwrite::mp4 {
namespace {

// Bounds the recursion on nested input. The normal path needs five levels, from the movie box's
// children at 1 to those of stbl at 5; containers nested beyond the limit are passed over.
constexpr size_t kMaxDepth = 8;
// Payloads must stay below this, so that with the 8-byte header the size still fits in 32 bits.
constexpr uint64_t kMaxPayload = 0xFFFFFFF8;
constexpr std::array<uint32_t, 4> kSampleTablePath{box_type("trak"), box_type("mdia"), box_type("minf"), box_type("stbl")};

TagWriteError bad_box() { return TagWriteError::damaged("a box in the movie box does not fit"); }

// One stco (4-byte entries) or co64 (8-byte entries) table.
Result<void> move_offsets(std::span<uint8_t> box, size_t entry_size, uint64_t old_end, int64_t shift) {
    // The span includes the box header: 8 bytes of it, 4 of version and flags, the count at 12 and
    // the entries from 16. Three stco entries thus need 28 bytes.
    const TagWriteError cut_short = TagWriteError::damaged("a chunk offset table is cut short");
    if (box.size() < 16) return std::unexpected(cut_short);
    const uint64_t count = bytes::be32(box.data() + 12);
    if (16 + entry_size * count > box.size()) return std::unexpected(cut_short);
    for (uint8_t* entry = box.data() + 16; entry != box.data() + 16 + entry_size * count; entry += entry_size) {
        if (entry_size == 8) {
            const uint64_t offset = bytes::be64(entry);
            // A negative shift works too, as unsigned addition wraps: adding -4 cast to 64 bits
            // subtracts 4.
            if (offset >= old_end) bytes::store_be64(entry, offset + static_cast<uint64_t>(shift));
            continue;
        }
        const int64_t offset = bytes::be32(entry);
        // Data in front of the old end does not move. With an old end of 1000 and a shift of 20,
        // 999 stays and 1000 becomes 1020.
        if (static_cast<uint64_t>(offset) < old_end) continue;
        const int64_t moved = offset + shift;
        // Earlier entries have already been changed by now, so after an error the movie box must
        // be discarded.
        if (moved > int64_t{0xFFFFFFFF})
            return std::unexpected(TagWriteError::cannot_edit("a chunk offset would not fit in 32 bits"));
        bytes::store_be32(entry, static_cast<uint32_t>(moved));
    }
    return {};
}

Result<void> fix_in(std::span<uint8_t> range, uint64_t old_end, int64_t shift, size_t depth) {
    for (size_t at = 0; range.size() - at >= 8;) {
        const uint32_t size = bytes::be32(range.data() + at);
        // Also refuses the special sizes 0 and 1. A minimum of 8 makes sure the loop moves
        // forward.
        if (size < 8 || size > range.size() - at) return std::unexpected(bad_box());
        const uint32_t type = bytes::be32(range.data() + at + 4);
        const auto box = range.subspan(at, size);
        at += size;
        Result<void> fixed;
        if (std::find(kSampleTablePath.begin(), kSampleTablePath.end(), type) != kSampleTablePath.end()) {
            if (depth < kMaxDepth) fixed = fix_in(box.subspan(8), old_end, shift, depth + 1);
        } else if (type == box_type("stco")) {
            fixed = move_offsets(box, 4, old_end, shift);
        } else if (type == box_type("co64")) {
            fixed = move_offsets(box, 8, old_end, shift);
        }
        if (!fixed) return fixed;
    }
    return {};
}

}  // namespace

Result<std::optional<BoxRef>> Boxes::next() {
    const size_t left = range_.size() - at_;
    if (left == 0) return std::nullopt;
    const TagWriteError cut_short = TagWriteError::damaged("a box is cut short");
    if (left < 8) return std::unexpected(cut_short);
    BoxRef box{at_, bytes::be32(range_.data() + at_), 8, bytes::be32(range_.data() + at_ + 4)};
    if (box.size == 1) {
        if (left < 16) return std::unexpected(cut_short);
        const uint64_t large = bytes::be64(range_.data() + at_ + 8);
        box.header = 16;
        // A size beyond the range becomes one byte too many, which the check below refuses, rather
        // than being cut down by the cast to size_t.
        box.size = large > left ? left + 1 : static_cast<size_t>(large);
    } else if (box.size == 0) {
        // Size 0 stands for a box that runs to the end of the range.
        box.size = left;
    }
    if (box.size < box.header || box.size > left) return std::unexpected(TagWriteError::damaged("a box does not fit in the file"));
    at_ += box.size;
    return box;
}

Result<std::vector<uint8_t>> make_box(uint32_t type, std::span<const uint8_t> payload) {
    if (payload.size() >= kMaxPayload) return std::unexpected(TagWriteError::cannot_edit("a box would be bigger than 4 GB"));
    std::vector<uint8_t> box;
    box.reserve(8 + payload.size());
    bytes::put_be32(box, static_cast<uint32_t>(8 + payload.size()));
    bytes::put_be32(box, type);
    bytes::append(box, payload);
    return box;
}

Result<void> fix_chunk_offsets(std::span<uint8_t> movie_box, uint64_t old_end, int64_t shift) {
    return fix_in(movie_box.subspan(8), old_end, shift, 1);
}

}  // namespace kwz::tagwrite::mp4
