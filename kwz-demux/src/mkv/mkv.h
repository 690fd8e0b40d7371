#pragma once
// The Matroska/WebM reader: its records, the block cutter, the metadata readers and the
// reader state that packets, seeks and track windows continue from.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwz-demux/src/mkv/ebml.h"
#include "kwz-demux/src/reader.h"

namespace kwz::demux::mkv {

// Element ids, marker bits kept.
namespace id {
inline constexpr uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067;
inline constexpr uint32_t kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1, kDuration = 0x4489, kTitle = 0x7BA9;
inline constexpr uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE;
inline constexpr uint32_t kCluster = 0x1F43B675, kTimecode = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0;
inline constexpr uint32_t kBlock = 0xA1, kBlockDuration = 0x9B, kReferenceBlock = 0xFB, kDiscardPadding = 0x75A2;
inline constexpr uint32_t kChapters = 0x1043A770, kTags = 0x1254C367, kAttachments = 0x1941A469;
}  // namespace id

inline constexpr size_t kMaxClusters = 1'048'576;

struct MkvTrack {
    uint64_t track_number = 0;  // matched against every block's track number
    uint64_t default_duration_ns = 0;
    uint64_t codec_delay_us = 0;  // subtracted from every packet time of the track
    bool opus = false;  // laced frames without a default duration are timed by their own lengths
};

struct ClusterEntry {
    uint64_t data_start = 0;  // first byte after the Cluster's header
    uint64_t data_end = 0;    // end of its payload; for an unknown size, the end its finder knew
    uint64_t timecode = 0;    // ticks; 0 when none was found in its first 64 bytes
    bool size_known = true;

    // An element that runs past a known end is damage, not a longer block.
    bool overruns(uint64_t payload, uint64_t size) const {
        return size_known && (payload > data_end || size > data_end - payload);
    }
};

// What cutting blocks needs of the reader; nothing of its reading position.
struct BlockContext {
    std::span<const MkvTrack> tracks;
    TimeBase time_base;
};

struct TrackResult {
    StreamInfo info;
    MkvTrack track;
};
// One TrackEntry; nullopt when its type is not video, audio or subtitle.
Result<std::optional<TrackResult>> parse_track_entry(std::span<const uint8_t> payload, TimeBase time_base);

// The codec identifier of a CodecID.
std::string codec_for_id(std::string_view codec_id);

// Key mode 2 takes the key flag from the SimpleBlock's flags; 0 and 1 are the flag itself.
inline constexpr int kKeyFromFlags = 2;
Result<std::vector<Packet>> parse_block(const BlockContext& context, std::span<const uint8_t> payload,
                                        int64_t cluster_timecode, int key_mode, std::optional<uint64_t> block_duration);
Result<std::vector<Packet>> parse_block_group(const BlockContext& context, std::span<const uint8_t> payload,
                                              int64_t cluster_timecode);

void read_tags(std::span<const uint8_t> payload, Tags& tags, uint64_t depth);
void read_chapters(std::span<const uint8_t> payload, std::vector<Chapter>& chapters);
void read_attachments(std::span<const uint8_t> payload, Tags& tags);

// The cluster whose header was read at `offset`, with the Timecode found in its first 64 bytes.
Result<ClusterEntry> read_cluster_timecode(ByteReader& input, const ebml::ElementHeader& header, uint64_t offset,
                                           uint64_t unknown_end);

// Header of the element at `offset`, from at most `peek` bytes read there; nullopt when the
// bytes end first or the header is damaged. The bytes read are left in `bytes`.
Result<std::optional<ebml::ElementHeader>> peek_header(ByteReader& input, uint64_t offset, std::span<uint8_t> bytes,
                                                       uint64_t& count);

// Ticks of a time in microseconds, rounded toward minus infinity.
int64_t micros_to_ticks(int64_t micros, TimeBase time_base);

inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Block times wrap as the stored fields do rather than overflowing.
inline int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

class MkvReader final : public ContainerReader {
public:
    explicit MkvReader(ByteReader input) : input_(std::move(input)) {}

    Result<void> open();
    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;
    Result<std::vector<Packet>> read_track_window(std::span<const uint32_t> track_ids, int64_t from, int64_t to) override;

private:
    struct Keyframe {
        int64_t time = 0;       // microseconds, codec delay removed
        uint64_t position = 0;  // the block or group element's header
    };

    Result<void> walk_segment(uint64_t start, uint64_t end, std::optional<std::vector<uint8_t>>& tracks_payload);
    Result<void> apply_info(std::span<const uint8_t> payload);
    Result<void> read_tracks(std::span<const uint8_t> payload);
    // Reads one element of the current cluster; cut packets go to pending_.
    Result<void> read_cluster_element();
    Result<void> add_cluster(const ebml::ElementHeader& header, uint64_t offset, uint64_t unknown_end);
    void enter_cluster(size_t index);
    // Looks for top-level clusters past the index; gives whether any was found.
    Result<bool> scan_for_clusters();
    // An element met while walking a cluster: its header and file offset, the payload bytes
    // that came with the header read, and the cluster's running Timecode.
    struct ClusterElement {
        const ebml::ElementHeader& header;
        uint64_t position = 0;
        std::span<const uint8_t> head;
        uint64_t timecode = 0;
    };
    // Walks a cluster's elements with header reads of `peek` bytes (at most 48), following its
    // Timecode elements; stops quietly at a damaged header or an element of unknown size.
    Result<void> walk_cluster(const ClusterEntry& cluster, size_t peek,
                              const std::function<Result<void>(const ClusterElement&)>& visit);
    Result<std::vector<Keyframe>> scan_cluster_keyframes(size_t cluster, uint64_t track_number);
    Result<void> scan_window_cluster(const ClusterEntry& cluster, std::span<const uint32_t> track_ids,
                                     std::vector<Packet>& out);
    BlockContext block_context() const { return {tracks_, time_base_}; }
    // Follows where the packets cut since the open or the last seek end.
    void note_media_end(const Packet& packet);
    // Whether that end reaches the length the file states.
    bool reached_stated_end() const;
    // Index of the last cluster whose timecode is at most `ticks`, at least 0.
    size_t cluster_at_or_before(int64_t ticks) const;

    ByteReader input_;
    std::vector<MkvTrack> tracks_;  // tracks_[i] belongs to info_.tracks[i]
    std::string doc_type_;
    std::vector<ClusterEntry> clusters_;  // file order, never the same cluster twice
    std::optional<size_t> current_cluster_;
    uint64_t position_ = 0;  // next element to read inside the current cluster
    uint64_t cluster_end_ = 0;
    uint64_t cluster_timecode_ = 0;
    uint64_t scan_position_ = 0;  // where the search for clusters not yet indexed goes on
    std::deque<Packet> pending_;  // cut from a block but not yet handed out
    // The furthest end of the packets cut since the open or the last seek, and each track's
    // last packet time then (as tracks_), which times a picture or sound packet without a length
    // of its own.
    std::optional<int64_t> media_end_;
    std::vector<std::optional<int64_t>> last_pts_;
    TimeBase time_base_{1'000'000, 1'000'000'000};
};

}  // namespace kwz::demux::mkv
