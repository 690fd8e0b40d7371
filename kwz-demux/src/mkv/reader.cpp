// The Matroska reader: the segment walk at open and packets in file order.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"
#include "kwz-demux/src/mkv/mkv.h"

namespace kwz::demux::mkv {

namespace {

// Attachments, Chapters or Tags larger than this are stepped over unread, not refused. Tracks and
// Info are not held to it.
constexpr uint64_t kMaxMetadataBytes = 8'388'608;
// The Timecode is looked for only in this many bytes at the start of a cluster's payload, so
// indexing a cluster needs no read of its blocks.
constexpr uint64_t kTimecodePeek = 64;
// How far short of its stated length a whole file's packets may end: muxers count codec delay
// and padding into it differently (mkvmerge adds Opus's 6.5 ms of pre-skip).
constexpr int64_t kStatedEndSlack = 50'000;

// Header of the element at `offset` read from 16 bytes; none and errors as they are.
Result<std::optional<ebml::ElementHeader>> read_header_at(ByteReader& input, uint64_t offset) {
    // A Matroska header takes at most 4 bytes of id and 8 of size, so 16 hold it. Near the end of
    // the input fewer arrive, and only those are parsed, so the array's zeros are not taken for
    // data.
    std::array<uint8_t, 16> bytes{};
    DEMUX_TRY(count, input.read_fill(offset, bytes));
    return ebml::read_element_header(std::span(bytes).first(count));
}

// The same where a missing header is UnexpectedEnd.
Result<ebml::ElementHeader> require_header_at(ByteReader& input, uint64_t offset) {
    DEMUX_TRY(header, read_header_at(input, offset));
    if (!header) return fail(DemuxError::unexpected_end());
    return *header;
}

// EBML strings may be padded with zero bytes. A title made of nothing else comes out empty, and
// walk_segment then ignores it.
std::string without_trailing_nuls(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

// Leaves the bytes that follow the header in the caller's buffer, so that a block's start can be
// looked at without a second read. A damaged header and a missing one both give nullopt; callers
// tell a short read by `count`. Only a failed read is an error.
Result<std::optional<ebml::ElementHeader>> peek_header(ByteReader& input, uint64_t offset, std::span<uint8_t> bytes,
                                                       uint64_t& count) {
    DEMUX_TRY(got, input.read_fill(offset, bytes));
    count = got;
    auto header = ebml::read_element_header(bytes.first(got));
    if (!header || !*header) return std::optional<ebml::ElementHeader>();
    return *header;
}

Result<ClusterEntry> read_cluster_timecode(ByteReader& input, const ebml::ElementHeader& header, uint64_t offset,
                                           uint64_t unknown_end) {
    ClusterEntry entry;
    entry.data_start = saturating_add(offset, header.header_len);
    // A cluster of unknown size is bounded by the end the caller gives, until a following Cluster
    // shows where it really stops.
    entry.data_end = header.size_known ? saturating_add(entry.data_start, header.size) : unknown_end;
    entry.size_known = header.size_known;
    std::array<uint8_t, kTimecodePeek> bytes{};
    DEMUX_TRY(count, input.read_fill(entry.data_start, bytes));
    const auto head = std::span<const uint8_t>(bytes).first(count);
    for (uint64_t at = 0; at < count;) {
        auto child = ebml::read_element_header(head.subspan(at));
        if (!child || !*child || !(*child)->size_known) break;
        const ebml::ElementHeader& h = **child;
        const uint64_t payload = at + h.header_len;
        if (h.id == id::kTimecode) {
            const uint64_t width = std::min<uint64_t>(h.size, 8);
            // A value that the peeked bytes cut off is not read in part; the entry then keeps its
            // initial timecode.
            if (payload + width <= count) entry.timecode = ebml::read_uint(head.subspan(payload, width));
            break;
        }
        // Stops at a child that reaches the end of the peeked bytes. With 64 bytes and a payload
        // at 12, size 51 moves on to 63 and size 52 stops. Comparing by subtraction avoids
        // overflow on a huge size, and the min keeps the subtraction itself from wrapping.
        if (h.size >= count - std::min(payload, count)) break;
        at = payload + h.size;
    }
    return entry;
}

// A tick lasts num/den seconds. The product with `den` can exceed 64 bits, hence the 128-bit
// arithmetic and the clamp at the end.
int64_t micros_to_ticks(int64_t micros, TimeBase time_base) {
    const __int128 numerator = __int128{micros} * time_base.den;
    const __int128 denominator = __int128{std::max<uint32_t>(time_base.num, 1)} * 1'000'000;
    __int128 q = numerator / denominator;
    // Division truncates toward zero, so negative results are moved down to the floor: with 1 ms
    // ticks, 1500 gives 1 and -1500 gives -2.
    if (numerator % denominator != 0 && numerator < 0) --q;
    return static_cast<int64_t>(std::clamp<__int128>(q, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

Result<void> MkvReader::open() {
    DEMUX_TRY(ebml_header, require_header_at(input_, 0));
    if (ebml_header.id != id::kEbml) return fail(DemuxError::unsupported("not a Matroska/WebM file"));
    if (!ebml_header.size_known) return fail(DemuxError::invalid("EBML header of unknown size"));
    DEMUX_TRY(header_payload, input_.read_exact_at(ebml_header.header_len, ebml_header.size));
    DEMUX_TRY(header_children, ebml::parse_children_strict(header_payload));
    const auto doc_type = std::ranges::find(header_children, id::kDocType, &ebml::Child::id);
    if (doc_type != header_children.end()) doc_type_ = core::utf8_lossy(doc_type->payload);

    const uint64_t segment_at = ebml_header.header_len + ebml_header.size;
    DEMUX_TRY(segment, require_header_at(input_, segment_at));
    if (segment.id != id::kSegment) return fail(DemuxError::invalid("no Segment after the EBML header"));
    const uint64_t start = segment_at + segment.header_len;
    const auto len = input_.len();
    // Without a known length the end stays open and a missing header ends the walk. A stated
    // segment size can only bring the end nearer, never past the input's length.
    uint64_t end = len.value_or(UINT64_MAX);
    if (segment.size_known) end = std::min(saturating_add(start, segment.size), end);

    // Tracks are kept as raw bytes until the walk is over: parsing them needs time_base_, which
    // comes from an Info that may stand after them.
    std::optional<std::vector<uint8_t>> tracks_payload;
    DEMUX_CHECK(walk_segment(start, end, tracks_payload));
    if (!tracks_payload) return fail(DemuxError::invalid("segment without Tracks"));
    return read_tracks(*tracks_payload);
}

// Hops over the segment's children by their sizes, indexing clusters and reading metadata on the
// way. Block data is left for next_packet.
Result<void> MkvReader::walk_segment(uint64_t position, uint64_t end, std::optional<std::vector<uint8_t>>& tracks_payload) {
    uint64_t scale = 1'000'000;
    double duration = 0.0;
    for (;;) {
        // Set before every exit test, so that wherever the walk stops, scan_for_clusters takes up
        // at that element.
        scan_position_ = position;
        if (position >= end) break;
        auto read = read_header_at(input_, position);
        if (!read) {
            if (read.error().kind == DemuxError::Kind::Source) return fail(std::move(read.error()));
            break;  // a damaged header ends the walk quietly
        }
        if (!*read) break;
        const ebml::ElementHeader h = **read;
        const uint64_t payload = position + h.header_len;
        const bool metadata = h.id == id::kAttachments || h.id == id::kChapters || h.id == id::kTags;
        if (h.id == id::kCluster) {
            DEMUX_CHECK(add_cluster(h, position, end));
            if (!h.size_known) {
                // The end of such a cluster cannot be computed, so the walk cannot hop over it.
                // The clusters after it are found while its contents are read, or by a scan that
                // starts at its first child.
                scan_position_ = clusters_.back().data_start;
                break;
            }
        } else if (metadata && h.size_known && h.size <= kMaxMetadataBytes) {
            DEMUX_TRY(bytes, input_.read_exact_at(payload, h.size));
            if (h.id == id::kChapters) read_chapters(bytes, info_.chapters);
            else if (h.id == id::kTags) read_tags(bytes, info_.tags, 0);
            else read_attachments(bytes, info_.tags);
        } else if ((h.id == id::kTracks || h.id == id::kInfo) && h.size_known) {
            DEMUX_TRY(bytes, input_.read_exact_at(payload, h.size));
            if (h.id == id::kTracks) {
                tracks_payload = std::move(bytes);
            } else {
                DEMUX_TRY(children, ebml::parse_children_strict(bytes));
                for (const auto& c : children) {
                    if (c.id == id::kTimestampScale) scale = std::max<uint64_t>(ebml::read_uint(c.payload), 1);
                    else if (c.id == id::kDuration) duration = ebml::read_float(c.payload);
                    else if (c.id == id::kTitle) {
                        std::string title = without_trailing_nuls(core::utf8_lossy(c.payload));
                        if (!title.empty()) info_.tags.title = std::move(title);  // replaces any tag title
                    }
                }
            }
        }
        if (!h.size_known) break;
        // Without this check the sum could wrap and send the walk back to an earlier offset.
        if (h.size > UINT64_MAX - payload) return fail(DemuxError::invalid("element size overflow"));
        position = payload + h.size;
    }
    // The scale counts nanoseconds per tick, so it becomes the numerator over a billion. It is at
    // least 1 here, as a stated 0 was raised.
    time_base_ = TimeBase{static_cast<uint32_t>(std::min<uint64_t>(scale, UINT32_MAX)), 1'000'000'000};
    if (duration > 0) {
        // Duration is in ticks: 5000 at a scale of 1'000'000 gives 5'000'000 microseconds. The
        // added 0.5 rounds to the nearest one.
        const double micros = static_cast<double>(scale) * duration / 1000 + 0.5;
        info_.duration = core::sat_cast<int64_t>(micros);
    }
    return {};
}

// info_.tracks and tracks_ grow in step, and note_media_end and seek use one index for both. An
// entry of an unsupported type must therefore be left out of both.
Result<void> MkvReader::read_tracks(std::span<const uint8_t> payload) {
    DEMUX_TRY(entries, ebml::parse_children_strict(payload));
    for (const auto& entry : entries) {
        if (entry.id != id::kTrackEntry) continue;
        DEMUX_TRY(track, parse_track_entry(entry.payload, time_base_));
        if (!track) continue;
        info_.tracks.push_back(std::move(track->info));
        tracks_.push_back(track->track);
    }
    return {};
}

// Entries are appended in the order they are met; next_packet follows that order by index and
// cluster_at_or_before bisects it. The append may move the vector's storage, so references into
// clusters_ must be taken afterwards.
Result<void> MkvReader::add_cluster(const ebml::ElementHeader& header, uint64_t offset, uint64_t unknown_end) {
    if (clusters_.size() >= kMaxClusters) return fail(DemuxError::invalid("too many clusters"));
    DEMUX_TRY(entry, read_cluster_timecode(input_, header, offset, unknown_end));
    clusters_.push_back(entry);
    return {};
}

// These four fields describe the reading position and must change together. The indexed timecode
// holds until a Timecode element in the cluster replaces it.
void MkvReader::enter_cluster(size_t index) {
    current_cluster_ = index;
    position_ = clusters_[index].data_start;
    cluster_end_ = clusters_[index].data_end;
    cluster_timecode_ = clusters_[index].timecode;
}

// Handles the one element at position_ and queues whatever packets it holds, possibly none. Each
// successful return has moved the position or entered another cluster, which lets next_packet
// loop. The cut-short error leaves the position alone, so a later call tries the same element
// again.
Result<void> MkvReader::read_cluster_element() {
    std::array<uint8_t, 16> bytes{};
    uint64_t count = 0;
    DEMUX_TRY(header, peek_header(input_, position_, bytes, count));
    if (!header) {
        // The file's bytes end inside a cluster whose size says it goes on: cut short, or still
        // being written, which the caller may try again. Where they end between two elements
        // and what was read reaches the length the file states, the file is whole and only the
        // size is wrong, as a recorder that stopped leaves it.
        const bool cut = count < bytes.size() && clusters_[*current_cluster_].size_known && cluster_end_ - position_ > count;
        // Leftover bytes mean that an element was broken off, so reaching the stated length
        // excuses only an end with no bytes at all.
        if (cut && (count > 0 || !reached_stated_end())) return fail(DemuxError::unexpected_end());
        position_ = cluster_end_;  // the rest of a damaged cluster is given up
        return {};
    }
    const ebml::ElementHeader& h = *header;
    // A Cluster met here ends the present one, which is how a cluster of unknown size finds its
    // end.
    if (h.id == id::kCluster) {
        DEMUX_CHECK(add_cluster(h, position_, input_.len().value_or(UINT64_MAX)));
        const ClusterEntry& found = clusters_.back();
        // Moves the scan past the cluster just indexed, or into it when its size is unknown, so
        // that scan_for_clusters does not add it again.
        scan_position_ = std::max(scan_position_, h.size_known ? found.data_end : found.data_start);
        enter_cluster(clusters_.size() - 1);
        return {};
    }
    const uint64_t payload = position_ + h.header_len;
    // An element without a size, or one running over the cluster's end, leaves no reliable place
    // for the next header, so the rest of the cluster is skipped.
    if (!h.size_known || clusters_[*current_cluster_].overruns(payload, h.size)) {
        position_ = cluster_end_;
        return {};
    }
    if (h.id == id::kSimpleBlock || h.id == id::kBlockGroup) {
        DEMUX_TRY(bytes_read, input_.read_exact_at(payload, h.size));
        const auto timecode = static_cast<int64_t>(cluster_timecode_);
        DEMUX_TRY(packets, h.id == id::kSimpleBlock
                               ? parse_block(block_context(), bytes_read, timecode, kKeyFromFlags, std::nullopt)
                               : parse_block_group(block_context(), bytes_read, timecode));
        // One block can yield several packets, hence the queue. The end time is noted before the
        // packet is moved away.
        for (Packet& p : packets) {
            note_media_end(p);
            pending_.push_back(std::move(p));
        }
    } else if (h.id == id::kTimecode) {
        DEMUX_TRY(value, input_.read_exact_at(payload, std::min<uint64_t>(h.size, 8)));
        cluster_timecode_ = ebml::read_uint(value);
    }
    // Going at least one byte forward keeps the loop from standing still, whatever size was read.
    position_ = std::max(position_ + 1, saturating_add(payload, h.size));
    return {};
}

// Tracks the furthest end time seen on any track. A packet without a duration borrows the gap from
// the one before it: times 100'000 and 120'000 give a length of 20'000 and an end of 140'000. A
// track's first such packet counts as length zero.
void MkvReader::note_media_end(const Packet& packet) {
    const auto track = std::ranges::find(tracks_, uint64_t{packet.track_id}, &MkvTrack::track_number);
    if (track == tracks_.end()) return;
    const size_t index = size_t(track - tracks_.begin());
    last_pts_.resize(tracks_.size());
    std::optional<int64_t>& last = last_pts_[index];
    // Subtitles are sparse: the time to a track's next cue is no length of the one before it. A
    // cue's own length counts, as muxers count it into the length they state.
    int64_t length = packet.duration;
    if (length <= 0 && last && info_.tracks[index].kind != TrackKind::Subtitle) length = core::sat_sub(packet.pts, *last);
    last = packet.pts;
    const int64_t end = core::sat_add(packet.pts, std::max<int64_t>(length, 0));
    media_end_ = std::max(media_end_.value_or(end), end);
}

// With a stated 10 s, packets ending at 9.95 s are enough. If no duration is stated or no packet
// was noted, the answer is false and the file counts as cut short.
bool MkvReader::reached_stated_end() const {
    return info_.duration && media_end_ && *media_end_ >= core::sat_sub(*info_.duration, kStatedEndSlack);
}

// Indexes clusters from scan_position_ onward. At an unreadable header the position stays put, so
// a later call looks there again once the file has grown.
Result<bool> MkvReader::scan_for_clusters() {
    bool found = false;
    const uint64_t end = input_.len().value_or(UINT64_MAX);
    while (scan_position_ < end) {
        std::array<uint8_t, 16> bytes{};
        uint64_t count = 0;
        DEMUX_TRY(header, peek_header(input_, scan_position_, bytes, count));
        if (!header) break;
        const ebml::ElementHeader& h = *header;
        if (h.id == id::kCluster) {
            DEMUX_CHECK(add_cluster(h, scan_position_, end));
            found = true;
            if (!h.size_known) {
                scan_position_ = clusters_.back().data_start;
                break;
            }
        } else if (!h.size_known) {
            break;
        }
        scan_position_ = std::max(scan_position_ + 1, saturating_add(scan_position_ + h.header_len, h.size));
    }
    return found;
}

// Takes from the queue first, then the current cluster, then the next indexed one, and only then
// scans for more. An empty result means the end for now: the length is refreshed on each such
// call, so packets appended later can still be returned.
Result<std::optional<Packet>> MkvReader::next_packet() {
    for (;;) {
        if (!pending_.empty()) {
            Packet p = std::move(pending_.front());
            pending_.pop_front();
            return std::optional(std::move(p));
        }
        if (current_cluster_ && position_ < cluster_end_) {
            DEMUX_CHECK(read_cluster_element());
            continue;
        }
        const size_t next = current_cluster_ ? *current_cluster_ + 1 : 0;
        if (next < clusters_.size()) {
            enter_cluster(next);
            continue;
        }
        input_.refresh_len();
        if (input_.len() && scan_position_ >= *input_.len()) return std::optional<Packet>();
        DEMUX_TRY(found, scan_for_clusters());
        if (!found) return std::optional<Packet>();
    }
}

}  // namespace kwz::demux::mkv

namespace kwz::demux {

// The reader takes over the input; if opening fails, both are destroyed and only the error is
// returned.
OpenResult open_matroska(ByteReader input) {
    auto reader = std::make_unique<mkv::MkvReader>(std::move(input));
    DEMUX_CHECK(reader->open());
    return reader;
}

}  // namespace kwz::demux
