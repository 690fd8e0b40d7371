// The MP4 reader: the top-level walk at open, packets in time order, seeking on key samples.
#include <algorithm>
#include <array>
#include <limits>

#include "kwz-demux/src/mp4/mp4.h"

namespace kwz::demux {

namespace {

using namespace mp4;

struct BoxHeader {
    uint32_t type = 0;
    uint64_t size = 0;    // the whole box; 0 when the 32-bit size was 0
    uint64_t header = 8;  // 8, or 16 with a 64-bit size
};

// The header at `position`; nullopt when fewer than 8 bytes are left. A 64-bit size cut
// short is reported in `truncated_large_size`.
struct HeaderRead {
    std::optional<BoxHeader> box;
    bool truncated_large_size = false;
};

Result<HeaderRead> read_box_header(ByteReader& input, uint64_t position) {
    std::array<uint8_t, 16> bytes{};
    DEMUX_TRY(count, input.read_fill(position, bytes));
    if (count < 8) return HeaderRead{};
    BoxHeader box{load_be32(bytes.data() + 4), load_be32(bytes.data()), 8};
    if (box.size == 1) {
        if (count < 16) return HeaderRead{std::nullopt, true};
        box.size = load_be64(bytes.data() + 8);
        box.header = 16;
    }
    return HeaderRead{box, false};
}

int64_t wrapping_sum(int64_t a, int64_t b, int64_t c = 0) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b) + static_cast<uint64_t>(c));
}

int64_t presentation_time(const Mp4Track& t, const Mp4Sample& s) {
    return core::ticks_to_micros(t.time_base, wrapping_sum(s.dts, s.cts_offset, t.shift));
}

int64_t decode_time(const Mp4Track& t, const Mp4Sample& s) { return core::ticks_to_micros(t.time_base, wrapping_sum(s.dts, t.shift)); }

// Tracks whose next samples decode this close together hand them out in file order, so that
// an interleaved file is read straight through; further apart, the earlier one goes first, so
// that a file stored track by track (or a fragment holding all its pictures, then all its
// sound) still gives its tracks side by side.
constexpr int64_t kInterleaveWindow = 1'000'000;

// Whether the next sample of `a` goes before the next sample of `b` (both have one left).
bool goes_before(const Mp4Track& a, const Mp4Track& b) {
    const Mp4Sample& sa = a.samples[a.cursor];
    const Mp4Sample& sb = b.samples[b.cursor];
    const __int128 gap = __int128{decode_time(a, sa)} - decode_time(b, sb);
    if (gap > kInterleaveWindow || gap < -kInterleaveWindow) return gap < 0;
    return sa.offset < sb.offset;
}

// Where the last of a track's samples ends, in microseconds.
int64_t track_end(const Mp4Track& t) {
    const Mp4Sample& last = t.samples.back();
    return core::ticks_to_micros(t.time_base, wrapping_sum(last.dts, last.duration, t.shift));
}

int64_t samples_duration(const Mp4Track& t) {
    int64_t ticks = 0;
    for (const Mp4Sample& s : t.samples) ticks += s.duration;
    return ticks;
}

// The place in key_samples of the last key sample presented at or before `target`, by a
// halving search that assumes presentation times rise along the list; 0 when even the first
// is later.
uint64_t find_key_place(const Mp4Track& t, int64_t target) {
    uint64_t base = 0;
    for (uint64_t n = t.key_samples.size(); n > 1;) {
        const uint64_t half = n / 2;
        if (presentation_time(t, t.samples[t.key_samples[base + half]]) <= target) base += half;
        n -= half;
    }
    return base;
}

uint64_t find_key_sample(const Mp4Track& t, int64_t target) { return t.key_samples[find_key_place(t, target)]; }

class Mp4Reader final : public ContainerReader {
public:
    explicit Mp4Reader(ByteReader input) : input_(std::move(input)) {}

    Result<void> open();
    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;

private:
    Result<void> read_movie(std::span<const uint8_t> payload);
    // Reads moof boxes appended since the last walk; gives whether any track gained samples.
    Result<bool> resume_walk();
    // The last key sample at or before `target` whose bytes the file holds: a file cut short
    // (or still being written) is sought within what it has. The first key sample when none is.
    uint64_t held_key_sample(const Mp4Track& t, int64_t target);
    void settle_durations(uint64_t movie_timescale, uint64_t movie_duration);

    ByteReader input_;
    std::vector<Mp4Track> tracks_;  // tracks_[i] belongs to info_.tracks[i]
    std::vector<TrexDefaults> trex_;
    uint64_t walk_position_ = 0;  // start of the next top-level box not yet read
    bool have_movie_ = false;
    uint32_t movie_timescale_ = 0;
    uint64_t movie_duration_ = 0;
    uint64_t sample_room_ = kMaxFileSamples;  // how many more samples the file may hold
};

Result<void> Mp4Reader::open() {
    bool seen_ftyp = false;
    uint64_t position = 0;
    for (;;) {
        DEMUX_TRY(read, read_box_header(input_, position));
        if (read.truncated_large_size) return fail(DemuxError::unexpected_end());
        if (!read.box) break;
        BoxHeader box = *read.box;
        if (box.size == 0) {
            if (!input_.len()) return fail(DemuxError::unsupported("box to end of file on a source of unknown length"));
            box.size = *input_.len() > position ? *input_.len() - position : 0;
        }
        if (box.size < box.header) return fail(DemuxError::invalid("box size smaller than its header"));
        if (box.size > std::numeric_limits<uint64_t>::max() - position) return fail(DemuxError::invalid("box size overflow"));

        if (box.type == fourcc("ftyp")) {
            seen_ftyp = true;
        } else if (box.type == fourcc("moov")) {
            DEMUX_TRY(payload, input_.read_exact_at(position + box.header, box.size - box.header));
            DEMUX_CHECK(read_movie(payload));
        } else if (box.type == fourcc("moof")) {
            if (!have_movie_) return fail(DemuxError::invalid("moof before moov"));
            auto payload = input_.read_exact_at(position + box.header, box.size - box.header);
            if (!payload && payload.error().kind == DemuxError::Kind::UnexpectedEnd) break;  // cut short: retried later
            if (!payload) return fail(std::move(payload.error()));
            DEMUX_CHECK(parse_moof(*payload, position, tracks_, trex_, sample_room_));
        }
        position += box.size;
        if (input_.len() && position >= *input_.len()) break;
    }
    if (!have_movie_)
        return fail(seen_ftyp ? DemuxError::invalid("no moov box") : DemuxError::unsupported("not an MP4 file"));
    walk_position_ = position;
    for (Mp4Track& t : tracks_) build_key_index(t);
    settle_durations(movie_timescale_, movie_duration_);
    return {};
}

Result<void> Mp4Reader::read_movie(std::span<const uint8_t> payload) {
    have_movie_ = true;
    DEMUX_TRY(children, parse_child_boxes(payload));
    if (const ChildBox* mvhd = find_box(children, fourcc("mvhd"))) {
        ByteCursor c(mvhd->payload);
        DEMUX_TRY(version, c.read_u8());
        DEMUX_CHECK(c.skip(version == 1 ? 19 : 11));
        DEMUX_TRY(timescale, c.read_u32());
        movie_timescale_ = timescale;
        if (version == 1) {
            DEMUX_TRY(duration, c.read_u64());
            movie_duration_ = duration;
        } else {
            DEMUX_TRY(duration, c.read_u32());
            movie_duration_ = duration;
        }
    }
    for (const ChildBox& box : children) {
        if (box.type != fourcc("trak")) continue;
        DEMUX_TRY(trak, parse_trak(box.payload, movie_timescale_, sample_room_));
        if (!trak) continue;
        sample_room_ -= trak->track.samples.size();
        trak->track.movie_samples = trak->track.samples.size();
        info_.tracks.push_back(std::move(trak->info));
        tracks_.push_back(std::move(trak->track));
    }
    if (const ChildBox* udta = find_box(children, fourcc("udta"))) read_udta_meta(udta->payload, info_.tags, info_.chapters);
    if (const ChildBox* mvex = find_box(children, fourcc("mvex"))) {
        DEMUX_TRY(trex, read_trex(mvex->payload));
        trex_.insert(trex_.end(), trex.begin(), trex.end());
    }
    return {};
}

void Mp4Reader::settle_durations(uint64_t movie_timescale, uint64_t movie_duration) {
    // The movie box of a file with fragments after it speaks only for the samples it lists.
    const bool fragmented = std::ranges::any_of(tracks_, [](const Mp4Track& t) { return t.samples.size() > t.movie_samples; });
    if (movie_timescale != 0 && movie_duration != 0)
        info_.duration = core::ticks_to_micros(1, static_cast<uint32_t>(movie_timescale), static_cast<int64_t>(movie_duration));
    if (!info_.duration || fragmented) {
        for (const Mp4Track& t : tracks_) {
            if (t.samples.empty()) continue;
            const int64_t end = track_end(t);
            info_.duration = std::max(info_.duration.value_or(end), end);
        }
    }
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const int64_t ticks = samples_duration(tracks_[i]);
        if (ticks < 1) continue;
        const int64_t total = core::ticks_to_micros(tracks_[i].time_base, ticks);
        std::optional<int64_t>& duration = info_.tracks[i].duration;
        if (!duration || tracks_[i].samples.size() > tracks_[i].movie_samples) duration = std::max(duration.value_or(total), total);
    }
}

Result<bool> Mp4Reader::resume_walk() {
    const auto old_len = input_.len();
    input_.refresh_len();
    const auto new_len = input_.len();
    if (old_len && (!new_len || *new_len <= *old_len) && walk_position_ >= *old_len) return false;

    size_t samples_before = 0;
    for (const Mp4Track& t : tracks_) samples_before += t.samples.size();
    for (;;) {
        DEMUX_TRY(read, read_box_header(input_, walk_position_));
        if (!read.box || read.box->size < read.box->header) break;
        const BoxHeader& box = *read.box;
        if (box.type == fourcc("moof")) {
            auto payload = input_.read_exact_at(walk_position_ + box.header, box.size - box.header);
            if (!payload && payload.error().kind == DemuxError::Kind::UnexpectedEnd) break;
            if (!payload) return fail(std::move(payload.error()));
            DEMUX_CHECK(parse_moof(*payload, walk_position_, tracks_, trex_, sample_room_));
        }
        walk_position_ = box.size > UINT64_MAX - walk_position_ ? UINT64_MAX : walk_position_ + box.size;
    }
    size_t samples_after = 0;
    for (Mp4Track& t : tracks_) {
        build_key_index(t);
        samples_after += t.samples.size();
    }
    return samples_after > samples_before;
}

Result<std::optional<Packet>> Mp4Reader::next_packet() {
    for (;;) {
        Mp4Track* next = nullptr;
        for (Mp4Track& t : tracks_)
            if (t.cursor < t.samples.size() && (!next || goes_before(t, *next))) next = &t;
        if (!next) {
            DEMUX_TRY(gained, resume_walk());
            if (gained) continue;
            return std::optional<Packet>();
        }
        const Mp4Sample& s = next->samples[next->cursor];
        DEMUX_TRY(data, input_.read_exact_at(s.offset, s.size));
        Packet packet;
        packet.data = std::move(data);
        packet.pts = presentation_time(*next, s);
        packet.dts = decode_time(*next, s);
        packet.duration = s.duration == 0 ? 0 : core::ticks_to_micros(next->time_base, s.duration);
        packet.track_id = next->track_id;
        packet.key = s.key;
        ++next->cursor;
        return std::optional(std::move(packet));
    }
}

uint64_t Mp4Reader::held_key_sample(const Mp4Track& t, int64_t target) {
    input_.refresh_len();
    uint64_t place = find_key_place(t, target);
    auto held = [&](uint64_t at) {
        const Mp4Sample& s = t.samples[t.key_samples[at]];
        return input_.holds(s.offset, s.size);
    };
    while (place > 0 && !held(place)) --place;
    return t.key_samples[place];
}

Result<int64_t> Mp4Reader::seek(int64_t target) {
    if (tracks_.empty()) return 0;
    size_t reference = 0;
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (info_.tracks[i].kind == TrackKind::Video) {
            reference = i;
            break;
        }
    Mp4Track& ref = tracks_[reference];
    if (ref.key_samples.empty()) return 0;
    ref.cursor = held_key_sample(ref, target);
    const int64_t landed = presentation_time(ref, ref.samples[ref.cursor]);
    // Before the picture's first key frame the other tracks start at the target itself: sound
    // that begins before the picture is heard again from there.
    const int64_t others = std::min(landed, target);
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (i == reference) continue;
        Mp4Track& t = tracks_[i];
        t.cursor = t.key_samples.empty() ? 0 : find_key_sample(t, others);
    }
    return landed;
}

}  // namespace

OpenResult open_mp4(ByteReader input) {
    auto reader = std::make_unique<Mp4Reader>(std::move(input));
    DEMUX_CHECK(reader->open());
    return reader;
}

}  // namespace kwz::demux
