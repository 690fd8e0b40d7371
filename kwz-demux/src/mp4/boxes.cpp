/*
 * Splits an MP4 box's payload into its direct children and finds one by type. The children refer
 * to the payload's bytes, which must outlive them.
 */
#include "kwz-demux/src/mp4/mp4.h"

namespace kwz::demux::mp4 {

Result<std::vector<ChildBox>> parse_child_boxes(std::span<const uint8_t> payload) {
    std::vector<ChildBox> boxes;
    ByteCursor cursor(payload);
    while (cursor.remaining() >= 8) {
        DEMUX_TRY(size32, cursor.read_u32());
        DEMUX_TRY(type, cursor.read_u32());
        uint64_t size = size32;
        uint64_t header = 8;
        if (size32 == 1) {
            DEMUX_TRY(large, cursor.read_u64());
            size = large;
            header = 16;
        } else if (size32 == 0) {
            // Size 0 means the box runs to the payload's end, header included.
            size = header + cursor.remaining();
        }
        // Keeps the subtraction below from wrapping around.
        if (size < header) return fail(DemuxError::invalid("box size smaller than its header"));
        DEMUX_TRY(body, cursor.take(size - header));
        boxes.push_back({type, body});
    }
    return boxes;
}

const ChildBox* find_box(std::span<const ChildBox> boxes, uint32_t type) {
    for (const ChildBox& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

}  // namespace kwz::demux::mp4
