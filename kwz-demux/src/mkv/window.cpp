// Packets of chosen tracks in a time window, read from the cluster index without moving the
// reading position.
#include <algorithm>

#include "kwz-demux/src/mkv/mkv.h"
#include "kwz-demux/src/sort.h"

namespace kwz::demux::mkv {

namespace {

constexpr uint64_t kWindowPeek = 48;

// The known track number at the start of a block's bytes, if it can be read there.
std::optional<uint64_t> block_track_number(std::span<const uint8_t> bytes) {
    auto number = ebml::read_vint(bytes);
    if (!number || !*number || !(*number)->known) return std::nullopt;
    return (*number)->value;
}

// The track number of a BlockGroup's Block, when its child headers up to the Block lie in
// the bytes at hand.
std::optional<uint64_t> group_track_number(std::span<const uint8_t> bytes) {
    for (uint64_t at = 0; at < bytes.size();) {
        auto child = ebml::read_element_header(bytes.subspan(at));
        if (!child || !*child || !(*child)->size_known) return std::nullopt;
        const uint64_t payload = at + (*child)->header_len;
        if ((*child)->id == id::kBlock) return block_track_number(bytes.subspan(std::min<uint64_t>(payload, bytes.size())));
        if ((*child)->size >= bytes.size() - std::min<uint64_t>(payload, bytes.size())) return std::nullopt;
        at = payload + (*child)->size;
    }
    return std::nullopt;
}

}  // namespace

Result<void> MkvReader::scan_window_cluster(const ClusterEntry& cluster, std::span<const uint32_t> track_ids,
                                            std::vector<Packet>& out) {
    auto wanted = [&](std::optional<uint64_t> number) {
        return number && std::ranges::find(track_ids, *number, [](uint32_t id) { return uint64_t{id}; }) != track_ids.end();
    };
    return walk_cluster(cluster, kWindowPeek, [&](const ClusterElement& e) -> Result<void> {
        const uint32_t type = e.header.id;
        const bool simple = type == id::kSimpleBlock;
        // A block is fetched whole only when the bytes at hand show a requested track.
        if (!(simple && wanted(block_track_number(e.head))) && !(type == id::kBlockGroup && wanted(group_track_number(e.head))))
            return {};
        DEMUX_TRY(body, input_.read_exact_at(e.position + e.header.header_len, e.header.size));
        const auto tc = static_cast<int64_t>(e.timecode);
        DEMUX_TRY(packets, simple ? parse_block(block_context(), body, tc, kKeyFromFlags, std::nullopt)
                                  : parse_block_group(block_context(), body, tc));
        for (Packet& p : packets) out.push_back(std::move(p));
        return {};
    });
}

Result<std::vector<Packet>> MkvReader::read_track_window(std::span<const uint32_t> track_ids, int64_t from, int64_t to) {
    std::vector<Packet> packets;
    if (track_ids.empty() || clusters_.empty() || to < from) return packets;
    const int64_t first_tick = from <= 0 ? 0 : micros_to_ticks(from, time_base_);
    const int64_t last_tick = micros_to_ticks(to, time_base_);
    const int64_t second = static_cast<int64_t>(time_base_.den / std::max<uint32_t>(time_base_.num, 1));
    const int64_t limit = last_tick > INT64_MAX - second ? INT64_MAX : last_tick + second;
    for (size_t k = cluster_at_or_before(first_tick); k < clusters_.size() && static_cast<int64_t>(clusters_[k].timecode) <= limit; ++k)
        DEMUX_CHECK(scan_window_cluster(clusters_[k], track_ids, packets));
    std::erase_if(packets, [&](const Packet& p) { return p.pts < from || p.pts > to; });
    stable_sort_by(packets, &Packet::pts);  // equal times keep file order
    return packets;
}

}  // namespace kwz::demux::mkv
