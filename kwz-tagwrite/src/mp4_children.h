#pragma once
// Rebuilding a box's children with one of them replaced: the shape moov, udta and meta
// share.
#include <optional>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/bytes.h"
#include "kwz-tagwrite/src/mp4.h"

namespace kwz::tagwrite::mp4 {

enum class FurtherBoxes { Keep, Drop };

// The children of `range` in order, with the first box of `type` replaced by
// `build(its payload)`, or `build(none)` appended when there is none. Later boxes of the
// type are kept or dropped.
template <typename Build>
Result<std::vector<uint8_t>> replace_child(std::span<const uint8_t> range, uint32_t type, FurtherBoxes further,
                                           Build&& build) {
    std::vector<uint8_t> out;
    out.reserve(range.size() + 64);
    bool replaced = false;
    Boxes boxes(range);
    for (;;) {
        auto box = boxes.next();
        if (!box) return std::unexpected(box.error());
        if (!*box) break;
        if ((*box)->type != type || (replaced && further == FurtherBoxes::Keep)) {
            bytes::append(out, boxes.bytes_of(**box));
            continue;
        }
        if (replaced) continue;
        Result<std::vector<uint8_t>> built = build(std::optional(boxes.payload_of(**box)));
        if (!built) return std::unexpected(built.error());
        bytes::append(out, *built);
        replaced = true;
    }
    if (!replaced) {
        Result<std::vector<uint8_t>> built = build(std::optional<std::span<const uint8_t>>());
        if (!built) return std::unexpected(built.error());
        bytes::append(out, *built);
    }
    return out;
}

}  // namespace kwz::tagwrite::mp4
