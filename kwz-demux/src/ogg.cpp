/*
 * Reads the Vorbis, Opus or FLAC audio of an Ogg file and hands it out as packets timed in
 * microseconds. Opening finds the stream headers, takes the duration from the last granules, and
 * walks the whole file only when its tail hints at chained links. While reading, pages of the
 * current serial pass through the assembler into time_packets, which works out times from the page
 * granule and fills a queue that next_packet empties. Seeking bisects on granules, scans for a
 * page to restart from and fills the same queue. The current link's values are copied into the
 * reader by select_link, which has to run before pages of that link are read.
 */
#include <algorithm>
#include <deque>
#include <limits>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/flac.h"
#include "kwz-demux/src/ogg.h"
#include "kwz-demux/src/opus_toc.h"
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

namespace {

using ogg::CodecKind;
using ogg::Page;

constexpr uint64_t kTailWindow = 131'072;
constexpr uint64_t kTailStep = 1'048'576;
constexpr uint64_t kMaxTail = 4'194'304;
constexpr uint64_t kMaxWalkPages = 4'000'000;
constexpr uint64_t kHeaderPages = 4096;
// Once a range is smaller than this, bisect stops and leaves the rest to the page-by-page scan in
// restart_page.
constexpr uint64_t kBisectStop = 65'537;
constexpr int64_t kOpusSeekPreroll = 3840;  // 80 ms at 48 kHz

// Microseconds of a signed sample count, truncated toward zero.
int64_t micros(__int128 samples, uint64_t rate) { return samples_to_micros(samples, std::max<uint64_t>(rate, 1)); }

// One logical stream of the played kind; chained files hold several, one after another.
struct Link {
    std::optional<int64_t> length;  // samples: last granule less the Opus pre-skip
    std::vector<std::vector<uint8_t>> header_packets;
    ogg::CodecState codec;
    // Position of the link's first page, by which next_packet recognises a link it already knows
    // and seek bounds the link before it. It stays 0 for the first link.
    uint64_t bos_position = 0;
    uint64_t data_start = 0;
    uint64_t rate = 1;
    int64_t start = 0;  // microseconds on the file's timeline
    uint32_t serial = 0;
    CodecKind kind = CodecKind::Vorbis;
};

class OggReader final : public ContainerReader {
public:
    static OpenResult open(ByteReader input);

    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;

private:
    explicit OggReader(ByteReader input) : input_(std::move(input)) {}

    Result<std::optional<Page>> read_page(uint64_t position) { return ogg::read_page(input_, window_, position); }
    // A link from headers found at the first page `bos`; none when they are of another kind
    // than the first link's or do not identify.
    std::optional<Link> make_link(ogg::StreamHeaders headers, uint64_t bos) const;
    void measure_duration();
    bool tail_shows_other_streams();
    void walk_links();
    void select_link(size_t index);
    void queue_link_headers(bool from_start);
    void time_packets(std::vector<std::vector<uint8_t>> packets, int64_t granule, uint8_t header_type);
    int64_t packet_samples(const std::vector<uint8_t>& packet, std::optional<uint64_t>& first_sample);
    void take_page(const Page& page) { time_packets(assembler_.add(page), page.granule, page.header_type); }
    int64_t pre_skip() const { return links_[current_].kind == CodecKind::Opus ? static_cast<int64_t>(codec_.opus_pre_skip) : 0; }
    Result<uint64_t> bisect(int64_t target_granule, uint64_t lo, uint64_t hi);
    Result<std::optional<uint64_t>> restart_page(uint64_t from, int64_t target_granule, uint64_t bound);

    ByteReader input_;
    ReadWindow window_;
    // Cleared by select_link and by seek, after which the next page must be placed by its own
    // granule instead of by what was played before it.
    bool running_known_ = false;
    int64_t running_granule_ = 0;  // where the last timed packet ended, in samples
    // Length of the current link in samples; while it is unset, packets get no end trim.
    std::optional<int64_t> link_length_;
    ogg::PacketAssembler assembler_;
    std::deque<Packet> data_queue_;
    std::deque<Packet> header_queue_;  // handed out before any data packet
    std::vector<Link> links_;          // never empty
    // Serials collected by the header search in open; tail_shows_other_streams takes any other
    // serial as a sign of chaining.
    std::vector<uint32_t> seen_serials_;
    // A working copy of the link's codec state: packet_samples updates the previous Vorbis block
    // size in it, while the copy in links_ stays as identified.
    ogg::CodecState codec_;
    uint64_t rate_ = 1;
    uint64_t data_start_ = 0;
    uint64_t read_position_ = 0;
    size_t current_ = 0;
    int64_t link_start_ = 0;
    uint32_t serial_ = 0;
    // Set when the file goes on with a stream that cannot be played as a further link; seek clears
    // it.
    bool ended_ = false;
};

// The order matters: the first link has to be stored and selected before measure_duration, which
// uses its serial, rate and pre-skip, and the track's duration is copied last because walk_links
// may replace the measured one.
OpenResult OggReader::open(ByteReader input) {
    std::unique_ptr<OggReader> reader(new OggReader(std::move(input)));
    auto& r = *reader;
    uint64_t budget = kHeaderPages;
    DEMUX_TRY(headers, ogg::find_stream_headers(r.input_, r.window_, 0, &r.seen_serials_, budget));
    if (!headers) return fail(DemuxError::unsupported("no Vorbis, Opus or FLAC stream in the Ogg file"));
    DEMUX_TRY(identified, ogg::identify_stream_headers(headers->kind, headers->packets, r.info_.tags));
    Link first;
    first.header_packets = std::move(headers->packets);
    first.codec = identified.state;
    first.data_start = headers->data_start;
    first.rate = identified.sample_rate;
    first.serial = headers->serial;
    first.kind = headers->kind;
    r.links_.push_back(std::move(first));
    r.select_link(0);
    r.read_position_ = r.data_start_;

    StreamInfo track;
    track.codec = identified.codec;
    track.codec_private = std::move(identified.codec_private);
    track.time_base = TimeBase{1, 1'000'000};
    track.audio = core::AudioParams{identified.sample_rate, identified.channels};
    track.track_id = 1;
    track.kind = TrackKind::Audio;
    r.info_.tracks.push_back(std::move(track));

    r.measure_duration();
    if (r.tail_shows_other_streams()) r.walk_links();
    r.info_.tracks[0].duration = r.info_.duration;
    return reader;
}

// The last granule of the stream near the end of the file; the window grows towards the
// start while it shows none, up to about 4 MiB.
void OggReader::measure_duration() {
    const auto len = input_.len();
    if (!len) return;
    const uint64_t data_start = links_[0].data_start;
    // The window never starts inside the header pages, and its start is a plain byte offset that
    // need not fall on a page boundary.
    uint64_t w = std::max(*len > kTailWindow ? *len - kTailWindow : 0, data_start);
    for (;;) {
        std::optional<int64_t> end_granule;
        for (uint64_t p = w;;) {
            auto page = read_page(p);
            if (!page || !*page) break;
            // A negative granule marks a page on which no packet ends, so it says nothing about
            // the length. Later pages overwrite earlier ones, leaving the last granule.
            if ((*page)->serial == serial_ && (*page)->granule >= 0) end_granule = (*page)->granule;
            p = (*page)->next_position;
        }
        if (end_granule) {
            // For Opus, a last granule of 96312 with a pre-skip of 312 leaves 96000 samples, or
            // two seconds.
            link_length_ = *end_granule - pre_skip();
            links_[0].length = link_length_;
            info_.duration = micros(std::max<int64_t>(*link_length_, 0), rate_);
            return;
        }
        // Gives up once the window reaches the data start or exceeds the limit. The limit is
        // tested before growing, so the windows go from 131072 bytes by steps of 1048576 up to
        // 4325376, and the duration stays unset if none shows a granule.
        if (w <= data_start || *len - w > kMaxTail) return;
        w = std::max(w > kTailStep ? w - kTailStep : 0, data_start);
    }
}

// Whether the end of the file holds pages of streams not seen at its start, or a new first
// page: only then is the whole file walked for chained links.
bool OggReader::tail_shows_other_streams() {
    const auto len = input_.len();
    if (!len) return false;
    const uint64_t data_start = links_[0].data_start;
    for (uint64_t p = std::max(*len > kTailWindow ? *len - kTailWindow : 0, data_start);;) {
        auto page = read_page(p);
        if (!page || !*page) return false;
        const Page& pg = **page;
        if (std::find(seen_serials_.begin(), seen_serials_.end(), pg.serial) == seen_serials_.end()) return true;
        // Catches a later link that reuses a serial already seen, which the test above would miss.
        if ((pg.header_type & ogg::kBeginOfStream) && pg.position > data_start) return true;
        p = pg.next_position;
    }
}

// The link comes back without a start or length, so the caller has to place it on the timeline.
// The kind has to match because the file is presented as one track, whose codec was fixed in open.
std::optional<Link> OggReader::make_link(ogg::StreamHeaders headers, uint64_t bos) const {
    if (headers.kind != links_[0].kind) return std::nullopt;
    Tags ignored;  // only the first link's tags are the file's
    auto identified = ogg::identify_stream_headers(headers.kind, headers.packets, ignored);
    if (!identified) return std::nullopt;
    Link link;
    link.header_packets = std::move(headers.packets);
    link.codec = identified->state;
    link.bos_position = bos;
    link.data_start = headers.data_start;
    link.rate = identified->sample_rate;
    link.serial = headers.serial;
    link.kind = headers.kind;
    return link;
}

// Reads the whole file for the links of a chained stream and lays them on one timeline.
void OggReader::walk_links() {
    // The links are gathered in a local list, and links_ is replaced only at the end, since
    // make_link compares each candidate with links_[0] in the meantime.
    std::vector<Link> links = {links_[0]};
    int64_t last_granule = -1;  // of the last link's pages; -1 when none was seen
    // Sets the length from the last granule seen. When none was seen the link keeps what it had:
    // the measured length for the first link, nothing for a later one.
    auto close_link = [&](Link& link) {
        const int64_t skip = link.kind == CodecKind::Opus ? static_cast<int64_t>(link.codec.opus_pre_skip) : 0;
        if (last_granule >= 0) link.length = std::max<int64_t>(last_granule - skip, 0);
    };
    uint64_t budget = kMaxWalkPages;
    for (uint64_t p = links[0].data_start; budget > 0; --budget) {
        auto page = read_page(p);
        if (!page || !*page) break;
        const Page& pg = **page;
        p = pg.next_position;
        if ((pg.header_type & ogg::kBeginOfStream) && pg.position > links.back().data_start) {
            // Only a first page that itself announces the played codec can begin a link, so a
            // damaged file cannot start a header search at every page.
            const auto announced = ogg::announced_stream(pg);
            if (!announced || announced->kind != links[0].kind) continue;
            auto headers = ogg::find_stream_headers(input_, window_, pg.position, nullptr, budget);
            // A failed read ends the walk but keeps the links found so far, whereas a first page
            // that yields no usable link is merely passed over.
            if (!headers) break;
            auto link = *headers ? make_link(std::move(**headers), pg.position) : std::nullopt;
            if (!link) continue;
            // This reference points into links and must be finished with before the push_back
            // below, which may move the elements.
            Link& previous = links.back();
            close_link(previous);
            // Links follow each other without a gap: after one that starts at 0 and holds 480000
            // samples at 48000 Hz, the next starts at 10000000 microseconds. A link of unknown
            // length takes no time.
            link->start = previous.start + micros(previous.length.value_or(0), previous.rate);
            p = link->data_start;
            links.push_back(std::move(*link));
            // Without this reset, a link that has no granules would be given the length of the one
            // before it.
            last_granule = -1;
            continue;
        }
        if (pg.serial == links.back().serial && pg.granule >= 0) last_granule = pg.granule;
    }
    close_link(links.back());
    // A single link keeps the duration that measure_duration found.
    if (links.size() >= 2) {
        int64_t total = 0;
        for (const Link& link : links) total += micros(link.length.value_or(0), link.rate);
        info_.duration = total;
        link_length_ = links[0].length;
    }
    links_ = std::move(links);
    // Selected again because the first link's length may have changed, and the reader works from
    // its own copy of it.
    select_link(0);
}

// Makes a link current by copying its values and forgetting the running position and any partly
// assembled packet. The read position and both queues are left alone, so callers set the read
// position themselves.
void OggReader::select_link(size_t index) {
    const Link& link = links_[index];
    current_ = index;
    serial_ = link.serial;
    codec_ = link.codec;
    link_length_ = link.length;
    rate_ = std::max<uint64_t>(link.rate, 1);
    data_start_ = link.data_start;
    link_start_ = link.start;
    running_known_ = false;
    assembler_.reset(false);
}

// Puts a link's header packets ahead of its data, all of them for Vorbis and at most the first for
// Opus and FLAC. At the start of a later Opus link the header's duration carries the pre-skip, for
// instance 6500 microseconds for 312 samples.
void OggReader::queue_link_headers(bool from_start) {
    const Link& link = links_[current_];
    const size_t count = link.kind == CodecKind::Vorbis ? link.header_packets.size() : std::min<size_t>(1, link.header_packets.size());
    for (size_t i = 0; i < count; ++i) {
        Packet packet;
        packet.data = link.header_packets[i];
        packet.pts = packet.dts = link.start;
        // The decoder re-created for a later link learns the Opus pre-skip from here.
        if (link.kind == CodecKind::Opus && current_ != 0 && from_start)
            packet.duration = static_cast<int64_t>(link.codec.opus_pre_skip * 1'000'000 / 48'000);
        packet.track_id = 1;
        packet.key = true;
        header_queue_.push_back(std::move(packet));
    }
}

// Samples one packet decodes to, by its codec's own header.
int64_t OggReader::packet_samples(const std::vector<uint8_t>& packet, std::optional<uint64_t>& first_sample) {
    first_sample.reset();
    if (packet.empty()) return 0;
    switch (links_[current_].kind) {
        case CodecKind::Vorbis: {
            auto& v = codec_.vorbis;
            if (packet[0] & 1) return 0;  // a header packet
            uint32_t mode = 0;
            // The mode number follows the packet type bit, lowest bit first: with one mode bit, a
            // first byte of 0x02 selects mode 1. Bits beyond the end of the packet count as 0, and
            // a mode out of range is treated as a short block.
            for (uint32_t k = 0; k < v.mode_bits; ++k) {
                const uint64_t i = 1 + k;
                if (i / 8 < packet.size()) mode |= uint32_t((packet[i / 8] >> (i % 8)) & 1) << k;
            }
            const uint8_t flag = mode < v.mode_block_flags.size() ? v.mode_block_flags[mode] : 0;
            const uint32_t current = v.block_sizes[flag ? 1 : 0];
            // Adjacent blocks overlap, so a packet completes a quarter of the previous block size
            // plus a quarter of its own: 256 followed by 2048 gives 64 + 512 = 576 samples. The
            // first packet after a reset has nothing to overlap with and gives none.
            const int64_t samples = v.prev_known ? v.prev_block_size / 4 + current / 4 : 0;
            v.prev_known = true;
            v.prev_block_size = current;
            return samples;
        }
        case CodecKind::Opus: return opus_packet_samples(packet);
        case CodecKind::Flac: {
            const auto header = flac::parse_frame_header(packet, codec_.flac_fixed_block_size, codec_.flac_block_size);
            if (!header) return 0;
            first_sample = header->sample_number;
            return header->block_size;
        }
    }
    return 0;
}

// A page's granule is the position at the end of its last complete packet, so subtracting the
// samples of all its packets gives the start of the first. With two Opus packets of 960 samples,
// granule 1920 and pre-skip 312, the start is sample 0: the first packet runs from -6500 to 13500
// microseconds, and the second begins at 13500.
void OggReader::time_packets(std::vector<std::vector<uint8_t>> packets, int64_t granule, uint8_t header_type) {
    std::vector<int64_t> durations(packets.size());
    std::vector<std::optional<uint64_t>> first_samples(packets.size());
    __int128 sum = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        durations[i] = packet_samples(packets[i], first_samples[i]);
        sum += durations[i];
    }
    // The last page's granule may cut its last packet short, so it does not place the start.
    __int128 g;
    // On the last page, or on one without a granule, timing carries on from the previous packet's
    // end. When no running position is known, the granule less the sum is used, but not below 0.
    if (granule >= 0 && !(header_type & ogg::kEndOfStream)) g = granule - sum;
    else if (running_known_) g = running_granule_;
    else g = std::max<__int128>(granule - sum, 0);
    const __int128 skip = pre_skip();
    for (size_t i = 0; i < packets.size(); ++i) {
        // A FLAC frame's own sample number overrides the position counted so far.
        if (first_samples[i]) g = *first_samples[i];
        // Start and end are each converted from the sample position, and the duration is their
        // difference, so rounding does not build up and each packet begins where the one before it
        // ended.
        const int64_t start = micros(g - skip, rate_);
        const int64_t end = micros(g - skip + durations[i], rate_);
        if (!packets[i].empty()) {
            Packet packet;
            packet.data = std::move(packets[i]);
            packet.pts = packet.dts = start + link_start_;
            packet.duration = end - start;
            if (link_length_) {
                // Both times are relative to the link, before its start is added. A packet from
                // 990000 to 1010000 in a link of 1000000 microseconds gets a trim of 10000; one
                // wholly past the end is trimmed by its full duration.
                const int64_t past = end - micros(*link_length_, rate_);
                packet.trim_end = past < 0 ? 0 : std::min(past, packet.duration);
            }
            packet.track_id = 1;
            packet.key = true;
            data_queue_.push_back(std::move(packet));
        }
        g += durations[i];
    }
    // The sum is kept in 128 bits above so that extreme granules cannot overflow, and it is
    // clamped to fit here.
    running_granule_ = static_cast<int64_t>(std::clamp<__int128>(g, INT64_MIN, INT64_MAX));
    running_known_ = true;
}

// Serves queued headers first, then data, and reads another page only when both queues are empty.
// One page may yield several packets or none, hence the loop.
Result<std::optional<Packet>> OggReader::next_packet() {
    for (;;) {
        for (auto* queue : {&header_queue_, &data_queue_}) {
            if (queue->empty()) continue;
            Packet packet = std::move(queue->front());
            queue->pop_front();
            return packet;
        }
        if (ended_) return std::nullopt;
        DEMUX_TRY(page, read_page(read_position_));
        if (!page) return std::nullopt;
        read_position_ = page->next_position;
        // A first page counts as a new link only after something of the current link has been
        // timed. Right after a link is selected or a seek is made, such pages do not trigger the
        // change.
        if ((page->header_type & ogg::kBeginOfStream) && running_known_ && running_granule_ > 0) {
            // Links found by walk_links or met earlier in playback already have a place on the
            // timeline, so they are reused instead of being added twice.
            const auto known = std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.bos_position == page->position; });
            if (known != links_.end()) {
                select_link(static_cast<size_t>(known - links_.begin()));
                read_position_ = data_start_;
                queue_link_headers(true);
                continue;
            }
            uint64_t budget = kHeaderPages;
            DEMUX_TRY(headers, ogg::find_stream_headers(input_, window_, page->position, nullptr, budget));
            if (!headers) {
                // With no headers to be found, playback ends only if the new stream takes over the
                // current serial, as its pages would otherwise be mistaken for this link's.
                if (page->serial == serial_) ended_ = true;
                continue;
            }
            auto link = make_link(std::move(*headers), page->position);
            if (!link) {
                ended_ = true;
                continue;
            }
            // The new link starts where the samples timed so far end: a running granule of 480312
            // with a pre-skip of 312 is ten seconds into the old link. This has to be computed
            // before select_link replaces the old link's values.
            link->start = link_start_ + micros(std::max<int64_t>(running_granule_ - pre_skip(), 0), rate_);
            // Appending the link lets later seeks reach it.
            links_.push_back(std::move(*link));
            select_link(links_.size() - 1);
            read_position_ = data_start_;
            queue_link_headers(true);
            continue;
        }
        if (page->serial == serial_) take_page(*page);
    }
}

// Narrows [lo, hi) to the last page of the stream whose granule is at most the target.
Result<uint64_t> OggReader::bisect(int64_t target_granule, uint64_t lo, uint64_t hi) {
    while (hi > lo && hi - lo >= kBisectStop) {
        const uint64_t mid = lo + (hi - lo) / 2;
        std::optional<Page> found;
        for (uint64_t p = mid;;) {
            DEMUX_TRY(page, read_page(p));
            if (!page) break;
            if (page->serial == serial_ && page->granule >= 0) {
                found = std::move(page);
                break;
            }
            if (page->next_position >= hi) break;
            p = page->next_position;
        }
        // Moving lo to the found page rather than to the middle keeps it on a page start and still
        // shrinks the range, as that page lies at or after the middle.
        if (found && found->granule <= target_granule) lo = found->position;
        else hi = mid;
    }
    return lo;
}

// The last page from `from` on that begins a fresh packet and whose packets start at or
// before the target granule.
Result<std::optional<uint64_t>> OggReader::restart_page(uint64_t from, int64_t target_granule, uint64_t bound) {
    std::optional<uint64_t> restart;
    // The lowest value lets the first page qualify, since no earlier granule is known yet.
    int64_t last_granule = std::numeric_limits<int64_t>::min();
    for (uint64_t p = from;;) {
        DEMUX_TRY(page, read_page(p));
        if (!page) break;
        p = page->next_position;
        if (page->serial != serial_) continue;
        if (last_granule > target_granule || page->position >= bound) break;
        if (!(page->header_type & ogg::kContinued)) restart = page->position;
        if (page->granule >= 0) last_granule = page->granule;
    }
    return restart;
}

// Positions the reader at or before the target where it can and returns the time of the first
// packet it will deliver, so the caller learns where reading really resumes.
Result<int64_t> OggReader::seek(int64_t target) {
    header_queue_.clear();
    data_queue_.clear();
    assembler_.reset(false);
    ended_ = false;
    if (links_.size() >= 2) {
        // Picks the last link that starts at or before the target; a target before all of them
        // falls to the first.
        size_t index = 0;
        for (size_t i = 0; i < links_.size(); ++i)
            if (links_[i].start <= target) index = i;
        select_link(index);
    }
    const __int128 into_link = std::max<__int128>(static_cast<__int128>(target) - link_start_, 0);
    __int128 q = into_link * rate_ / 1'000'000;
    // Granules count the pre-skip, so it is added back, and the preroll gives the decoder 80 ms to
    // settle before the target. One second with a pre-skip of 312 becomes 48000 + 312 - 3840 =
    // 44472.
    if (links_[current_].kind == CodecKind::Opus) q += pre_skip() - kOpusSeekPreroll;
    const int64_t target_granule = static_cast<int64_t>(std::clamp<__int128>(q, INT64_MIN, INT64_MAX));

    const auto len = input_.len();
    // The search stays within the current link. If the last link is current and the file length is
    // unknown, the range is empty, no restart page is accepted, and reading resumes at the link's
    // data start.
    const uint64_t hi = current_ + 1 < links_.size() ? links_[current_ + 1].bos_position : len.value_or(data_start_);
    DEMUX_TRY(lo, bisect(target_granule, data_start_, hi));
    std::optional<uint64_t> restart;
    // If the scan from the bisected position finds no page that begins a fresh packet, it is
    // repeated from the start of the data.
    for (uint64_t candidate : {lo, data_start_}) {
        DEMUX_TRY(found, restart_page(candidate, target_granule, hi));
        if ((restart = found)) break;
    }
    const uint64_t position = restart.value_or(data_start_);
    // In a chained file the seek may land in a link with different headers, so they are queued
    // again ahead of the data.
    if (links_.size() >= 2) queue_link_headers(position <= data_start_);
    read_position_ = position;
    running_known_ = false;
    // A link that was not selected anew still holds the block size from before the jump, which
    // must not be counted as overlapping the first packet read here.
    codec_.vorbis.prev_known = false;
    // Reading starts mid-stream: a packet tail continued onto the first page is no packet.
    assembler_.reset(true);
    // Pages are read until one yields a packet, because the returned time is that packet's. If the
    // data runs out first, the target itself is returned.
    while (data_queue_.empty()) {
        DEMUX_TRY(page, read_page(read_position_));
        if (!page) break;
        read_position_ = page->next_position;
        if (page->serial == serial_) take_page(*page);
    }
    return data_queue_.empty() ? target : data_queue_.front().pts;
}

}  // namespace

OpenResult open_ogg(ByteReader input) { return OggReader::open(std::move(input)); }

}  // namespace kwz::demux
