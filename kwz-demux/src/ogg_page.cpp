/*
 * Reads Ogg pages from a byte source and joins their segments into packets. read_page scans
 * forward to a capture pattern, loads the header, lacing values and body behind it, and sets
 * next_position as the place to read on from. PacketAssembler has to be fed the pages of one
 * stream in order, because it carries an unfinished packet and a drop flag from page to page.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/ogg.h"

namespace kwz::demux::ogg {

namespace {
// The fixed header fields plus the most lacing values a page can have, so one read covers any
// header.
constexpr uint64_t kMaxHeader = 27 + 255;
constexpr uint64_t kGranuleLimit = uint64_t{1} << 48;

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
}  // namespace

Result<std::optional<Page>> read_page(ByteReader& reader, ReadWindow& window, uint64_t p) {
    for (;;) {
        DEMUX_TRY(head, window.read_at(reader, p, kMaxHeader));
        if (head.size() < 27) return std::nullopt;
        if (std::memcmp(head.data(), "OggS", 4) != 0 || head[4] != 0) {
            // Search for the next capture pattern; one cut by the end of this read is seen again.
            static constexpr std::string_view capture = "OggS";
            const auto at = std::search(head.begin() + 1, head.end(), capture.begin(), capture.end());
            // Without a match the last three bytes are read again: 282 bytes move p on by 279. At
            // least 27 bytes are present here, so p advances.
            p = add_offset(p, at != head.end() ? static_cast<uint64_t>(at - head.begin()) : head.size() - 3);
            continue;
        }
        const uint64_t segments = head[26];
        if (head.size() < 27 + segments) return fail(DemuxError::unexpected_end());
        Page page;
        page.lacing.assign(head.begin() + 27, head.begin() + 27 + static_cast<ptrdiff_t>(segments));
        page.header_type = head[5];
        const uint64_t granule = load_le64(&head[6]);
        page.granule = granule < kGranuleLimit ? static_cast<int64_t>(granule) : -1;
        page.serial = uint32_t{head[14]} | uint32_t{head[15]} << 8 | uint32_t{head[16]} << 16 | uint32_t{head[17]} << 24;
        page.position = p;
        uint64_t body_len = 0;
        for (uint8_t l : page.lacing) body_len += l;
        const uint64_t body_at = p + 27 + segments;
        DEMUX_TRY(body, window.read_at(reader, body_at, body_len));
        if (body.size() < body_len) return fail(DemuxError::unexpected_end());
        page.body.assign(body.begin(), body.end());
        page.next_position = body_at + body_len;
        return page;
    }
}

std::vector<std::vector<uint8_t>> PacketAssembler::add(const Page& page) {
    const bool continued = page.header_type & kContinued;
    if (!continued) partial_.clear();
    std::vector<std::vector<uint8_t>> packets;
    // The flag counts for this page only: a page that starts with a fresh packet has no tail to
    // drop.
    bool dropping = drop_first_continued_ && continued;
    drop_first_continued_ = false;
    size_t at = 0;
    for (uint8_t l : page.lacing) {
        partial_.insert(partial_.end(), page.body.begin() + static_cast<ptrdiff_t>(at),
                        page.body.begin() + static_cast<ptrdiff_t>(at + l));
        at += l;
        // 255 means the packet goes on: 255, 10 ends one of 265 bytes, and 255, 0 one of exactly
        // 255.
        if (l == 255) continue;
        if (!dropping) packets.push_back(std::move(partial_));
        dropping = false;
        // Needed after the move too, which leaves the vector in an unspecified state.
        partial_.clear();
    }
    if (dropping) {  // the tail runs on past this page: keep dropping it on the next one
        partial_.clear();
        drop_first_continued_ = true;
    }
    return packets;
}

void PacketAssembler::reset(bool drop_continued_tail) {
    partial_.clear();
    drop_first_continued_ = drop_continued_tail;
}

}  // namespace kwz::demux::ogg
