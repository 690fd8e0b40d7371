// Seeking without the file's Cues: the cluster index by Timecode, then key frames found by
// scanning clusters.
#include <algorithm>
#include <array>

#include "kwz-demux/src/mkv/mkv.h"

namespace kwz::demux::mkv {

namespace {

constexpr uint64_t kKeyframePeek = 32;

struct BlockHead {
    uint64_t track_number = 0;
    int16_t relative = 0;
    uint8_t flags = 0;
};

// The track number, relative time and flags at the start of a block's bytes; nullopt when the
// number is damaged, cut short or all ones, or fewer than 3 bytes follow it.
std::optional<BlockHead> read_block_head(std::span<const uint8_t> bytes) {
    auto number = ebml::read_vint(bytes);
    if (!number || !*number || !(*number)->known) return std::nullopt;
    const uint64_t at = (*number)->length;
    if (bytes.size() < at + 3) return std::nullopt;
    return BlockHead{(*number)->value, static_cast<int16_t>(load_be16(bytes.data() + at)), bytes[at + 2]};
}

}  // namespace

Result<void> MkvReader::walk_cluster(const ClusterEntry& cluster, size_t peek,
                                     const std::function<Result<void>(const ClusterElement&)>& visit) {
    uint64_t timecode = cluster.timecode;
    std::array<uint8_t, 48> buffer{};
    const auto bytes = std::span(buffer).first(std::min(peek, buffer.size()));
    for (uint64_t at = cluster.data_start; at < cluster.data_end;) {
        uint64_t count = 0;
        DEMUX_TRY(header, peek_header(input_, at, bytes, count));
        if (!header || !header->size_known) break;
        const ebml::ElementHeader& h = *header;
        const uint64_t payload = at + h.header_len;
        // Past the end of the file's bytes (cut short, or still being written) nothing more is
        // there to land on or to read.
        if (cluster.overruns(payload, h.size) || !input_.holds(payload, h.size)) break;
        if (h.id == id::kTimecode) {
            DEMUX_TRY(value, input_.read_exact_at(payload, std::min<uint64_t>(h.size, 8)));
            timecode = ebml::read_uint(value);
        } else {
            const uint64_t head_start = std::min(h.header_len, count);
            DEMUX_CHECK(visit({h, at, bytes.subspan(head_start, std::min(count - head_start, h.size)), timecode}));
        }
        at = std::max(at + 1, saturating_add(payload, h.size));
    }
    return {};
}

size_t MkvReader::cluster_at_or_before(int64_t ticks) const {
    const auto after = std::partition_point(clusters_.begin(), clusters_.end(),
                                            [&](const ClusterEntry& c) { return static_cast<int64_t>(c.timecode) <= ticks; });
    return after == clusters_.begin() ? 0 : size_t(after - clusters_.begin()) - 1;
}

Result<std::vector<MkvReader::Keyframe>> MkvReader::scan_cluster_keyframes(size_t index, uint64_t track_number) {
    const ClusterEntry& cluster = clusters_[index];
    const auto track = std::ranges::find(tracks_, track_number, &MkvTrack::track_number);
    const auto delay = static_cast<int64_t>(track == tracks_.end() ? 0 : track->codec_delay_us);
    auto time_of = [&](uint64_t timecode, int16_t relative) {
        const int64_t ticks = wrapping_add(static_cast<int64_t>(timecode), relative);
        return wrapping_add(core::ticks_to_micros(time_base_, ticks), -delay);
    };
    std::vector<Keyframe> keyframes;
    DEMUX_CHECK(walk_cluster(cluster, kKeyframePeek, [&](const ClusterElement& e) -> Result<void> {
        std::optional<BlockHead> head;
        bool key = false;
        if (e.header.id == id::kBlockGroup) {
            // The first Block of the group decides; a group is a key frame without ReferenceBlock.
            DEMUX_TRY(group, input_.read_exact_at(e.position + e.header.header_len, e.header.size));
            auto children = ebml::parse_children(group);
            if (!children || !*children) return {};
            const auto block = std::ranges::find(**children, id::kBlock, &ebml::Child::id);
            if (block == (*children)->end()) return {};
            head = read_block_head(block->payload);
            key = std::ranges::find(**children, id::kReferenceBlock, &ebml::Child::id) == (*children)->end();
        } else if (e.header.id == id::kSimpleBlock) {
            head = read_block_head(e.head);  // only the bytes that came with the header
            key = head && (head->flags & 0x80);
        }
        if (head && key && head->track_number == track_number)
            keyframes.push_back({time_of(e.timecode, head->relative), e.position});
        return {};
    }));
    return keyframes;
}

Result<int64_t> MkvReader::seek(int64_t target) {
    pending_.clear();
    media_end_.reset();
    last_pts_.assign(tracks_.size(), std::nullopt);
    input_.refresh_len();
    if (clusters_.empty() || tracks_.empty()) return 0;
    size_t seek_track = 0;
    for (size_t i = 0; i < info_.tracks.size(); ++i)
        if (info_.tracks[i].kind == TrackKind::Video) {
            seek_track = i;
            break;
        }
    const uint64_t number = tracks_[seek_track].track_number;
    const auto delay = static_cast<int64_t>(tracks_[seek_track].codec_delay_us);
    const int64_t ticks = micros_to_ticks(target > INT64_MAX - delay ? INT64_MAX : target + delay, time_base_);

    struct Candidate {
        size_t cluster = 0;
        Keyframe keyframe;
    };
    std::optional<Candidate> best;
    // The last key frame at or before the target in one cluster.
    auto last_at_or_before = [&](size_t cluster) -> Result<std::optional<Candidate>> {
        DEMUX_TRY(keyframes, scan_cluster_keyframes(cluster, number));
        std::optional<Candidate> found;
        for (const Keyframe& k : keyframes)
            if (k.time <= target) found = Candidate{cluster, k};
        return found;
    };

    size_t k = cluster_at_or_before(ticks);
    for (;;) {
        DEMUX_TRY(found, last_at_or_before(k));
        if (found || k == 0) {
            best = found;
            break;
        }
        --k;
    }
    // A key frame at or before the target may lie in a cluster that starts up to a second
    // after it, when its blocks carry negative relative times.
    const int64_t second = static_cast<int64_t>(time_base_.den / std::max<uint32_t>(time_base_.num, 1));
    const int64_t limit = ticks > INT64_MAX - second ? INT64_MAX : ticks + second;
    for (size_t j = k + 1; j < clusters_.size() && static_cast<int64_t>(clusters_[j].timecode) <= limit; ++j) {
        DEMUX_TRY(found, last_at_or_before(j));
        if (found && (!best || found->keyframe.time > best->keyframe.time)) best = found;
    }
    // Nothing at or before the target: the first key frame of the file, read from the start of
    // the cluster that holds the target, so that the other tracks' blocks before that key frame
    // (sound that begins before the picture) are read too.
    if (!best) {
        for (size_t j = 0; !best && j < clusters_.size(); ++j) {
            DEMUX_TRY(keyframes, scan_cluster_keyframes(j, number));
            if (!keyframes.empty()) best = Candidate{j, keyframes.front()};
        }
        if (!best) return 0;
        enter_cluster(cluster_at_or_before(ticks));
        return best->keyframe.time;
    }
    current_cluster_ = best->cluster;
    cluster_end_ = clusters_[best->cluster].data_end;
    cluster_timecode_ = clusters_[best->cluster].timecode;
    position_ = best->keyframe.position;
    return best->keyframe.time;
}

}  // namespace kwz::demux::mkv
