#pragma once
// MP4 files: the item list under moov/udta/meta is rebuilt, other boxes are copied, and the
// media data stays addressable (a free box fills a shrink, a grown one takes the free boxes
// behind it, or the chunk offsets move).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite::mp4 {

struct BoxRef {
    size_t start = 0;   // within the range read
    size_t size = 0;    // header included
    size_t header = 8;  // 8, or 16 with a 64-bit size
    uint32_t type = 0;
};

// Walks the boxes of one byte range in order, lazily, so a range of many tiny boxes costs
// no memory.
class Boxes {
public:
    explicit Boxes(std::span<const uint8_t> range) : range_(range) {}
    // The next box; none once the range ends exactly.
    Result<std::optional<BoxRef>> next();
    std::span<const uint8_t> bytes_of(const BoxRef& box) const { return range_.subspan(box.start, box.size); }
    std::span<const uint8_t> payload_of(const BoxRef& box) const {
        return range_.subspan(box.start + box.header, box.size - box.header);
    }

private:
    std::span<const uint8_t> range_;
    size_t at_ = 0;  // always at a box header or the end of the range
};

constexpr uint32_t box_type(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

Result<std::vector<uint8_t>> make_box(uint32_t type, std::span<const uint8_t> payload);
Result<std::vector<uint8_t>> build_ilst(std::span<const uint8_t> old_items, const TagEdit& edit);
Result<std::vector<uint8_t>> build_meta(std::optional<std::span<const uint8_t>> old_payload, const TagEdit& edit);
// Moves every stco and co64 entry at or behind `old_end` by `shift`, in place.
Result<void> fix_chunk_offsets(std::span<uint8_t> movie_box, uint64_t old_end, int64_t shift);

Result<std::vector<uint8_t>> rewrite(std::span<const uint8_t> file, const TagEdit& edit);

}  // namespace kwz::tagwrite::mp4
