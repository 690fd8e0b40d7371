/*
 * Appends the samples described by movie fragments to the tracks' sample lists. parse_moof goes
 * through the trafs; each one settles its defaults from trex and tfhd, finds its start time, and
 * then has its truns read in order. A running data offset and decode time pass from one trun to
 * the next. Fragments must be parsed in file order, since one without a tfdt continues from the
 * track's last sample.
 */
#include <algorithm>
#include <limits>

#include "kwz-demux/src/mp4/mp4.h"

namespace kwz::demux::mp4 {

namespace {

constexpr uint32_t kNonSyncSample = 0x10000;
// The sample count comes from the file and, when a run has no per-sample fields, has no bytes
// behind it. This bounds the memory reserved up front; the list still grows as needed.
constexpr uint64_t kMaxRunReservation = 1'048'576;

struct FragmentDefaults {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint64_t base = 0;
};

// Values present in tfhd override those from trex, and without trex they start at zero. The
// optional fields follow one another unpadded, so each flag must be tested in this order and an
// unused field still skipped.
Result<FragmentDefaults> read_tfhd(ByteCursor& c, const TrexDefaults* trex, uint64_t moof_position) {
    FragmentDefaults d;
    if (trex) d = {trex->default_duration, trex->default_size, trex->default_flags, 0};
    // Data offsets count from the start of the moof unless tfhd gives an explicit base.
    d.base = moof_position;
    DEMUX_TRY(flags, c.read_u32());
    DEMUX_CHECK(c.skip(4));  // track id, already read
    if (flags & 0x01) {
        DEMUX_TRY(base, c.read_u64());
        d.base = base;
    }
    if (flags & 0x02) DEMUX_CHECK(c.skip(4));
    if (flags & 0x08) {
        DEMUX_TRY(duration, c.read_u32());
        d.duration = duration;
    }
    if (flags & 0x10) {
        DEMUX_TRY(size, c.read_u32());
        d.size = size;
    }
    if (flags & 0x20) {
        DEMUX_TRY(sample_flags, c.read_u32());
        d.flags = sample_flags;
    }
    return d;
}

// Version 1 stores the time in 64 bits, other versions in 32.
Result<int64_t> read_tfdt(std::span<const uint8_t> payload) {
    ByteCursor c(payload);
    DEMUX_TRY(version, c.read_u8());
    DEMUX_CHECK(c.skip(3));
    if (version == 1) {
        DEMUX_TRY(time, c.read_u64());
        return static_cast<int64_t>(time);
    }
    DEMUX_TRY(time, c.read_u32());
    return int64_t{time};
}

uint64_t saturating_offset(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
int64_t saturating_time(int64_t a, uint32_t b) {
    return a > std::numeric_limits<int64_t>::max() - int64_t{b} ? std::numeric_limits<int64_t>::max() : a + b;
}

// Where the next sample of a traf lies and what time it decodes at.
struct RunPosition {
    uint64_t data = 0;
    int64_t decode_time = 0;
};

// Starts where the previous run left `at` and leaves it after its own last sample. `room` is the
// sample allowance shared by all tracks, and is lowered here for the caller.
Result<void> read_trun(std::span<const uint8_t> payload, const FragmentDefaults& d, RunPosition& at, Mp4Track& track,
                       uint64_t& room) {
    if (payload.size() < 8) return fail(DemuxError::unexpected_end());
    ByteCursor c(payload);
    DEMUX_TRY(flags, c.read_u32());
    DEMUX_TRY(count, c.read_u32());
    if (flags & 0x01) {
        DEMUX_TRY(data_offset, c.read_u32());
        // The offset is signed. Widening it through int64_t lets unsigned addition subtract:
        // 0xFFFFFFFF is -1 and gives the byte before the base.
        at.data = d.base + static_cast<uint64_t>(int64_t{static_cast<int32_t>(data_offset)});
    }
    std::optional<uint32_t> first_flags;
    if (flags & 0x04) {
        DEMUX_TRY(value, c.read_u32());
        first_flags = value;
    }
    const bool has_duration = flags & 0x100, has_size = flags & 0x200, has_flags = flags & 0x400, has_cts = flags & 0x800;
    const uint64_t fields = uint64_t{has_duration} + has_size + has_flags + has_cts;
    // Each field takes 4 bytes, so three fields and 120 remaining bytes allow 10 samples. The loop
    // dereferences its reads unchecked and depends on this test.
    if (fields > 0 && c.remaining() / (4 * fields) < count) return fail(DemuxError::unexpected_end());
    if (count > kMaxSamples || track.samples.size() + count > kMaxSamples)
        return fail(DemuxError::invalid("too many samples in a track"));
    if (count > room) return fail(too_many_file_samples());
    room -= count;
    const uint64_t wanted = track.samples.size() + std::min<uint64_t>(count, kMaxRunReservation);
    if (track.samples.capacity() < wanted) track.samples.reserve(wanted);

    for (uint32_t i = 0; i < count; ++i) {
        Mp4Sample s;
        s.duration = has_duration ? *c.read_u32() : d.duration;
        s.size = has_size ? *c.read_u32() : d.size;
        // A sample's own flags come first, then the run's first-sample flags for sample 0, then
        // the fragment default.
        const uint32_t sample_flags = has_flags ? *c.read_u32() : (i == 0 && first_flags) ? *first_flags : d.flags;
        s.cts_offset = has_cts ? static_cast<int32_t>(*c.read_u32()) : 0;
        s.offset = at.data;
        s.dts = at.decode_time;
        s.key = (sample_flags & kNonSyncSample) == 0;
        track.samples.push_back(s);
        at.data = saturating_offset(at.data, s.size);
        at.decode_time = saturating_time(at.decode_time, s.duration);
    }
    return {};
}

Result<void> read_traf(std::span<const uint8_t> payload, uint64_t moof_position, std::vector<Mp4Track>& tracks,
                       std::span<const TrexDefaults> trex, uint64_t& room) {
    DEMUX_TRY(children, parse_child_boxes(payload));
    const ChildBox* tfhd = find_box(children, fourcc("tfhd"));
    if (!tfhd) return fail(DemuxError::invalid("traf without tfhd"));
    if (tfhd->payload.size() < 8) return fail(DemuxError::unexpected_end());
    ByteCursor tfhd_cursor(tfhd->payload);
    // The track id follows the 4 bytes of version and flags. It is needed before read_tfhd runs,
    // to pick the matching trex defaults.
    const uint32_t track_id = load_be32(tfhd->payload.data() + 4);
    const auto track = std::ranges::find(tracks, track_id, &Mp4Track::track_id);
    // A fragment for a track not in the list is ignored, not an error.
    if (track == tracks.end()) return {};
    const auto defaults = std::ranges::find(trex, track_id, &TrexDefaults::track_id);
    DEMUX_TRY(d, read_tfhd(tfhd_cursor, defaults == trex.end() ? nullptr : &*defaults, moof_position));

    RunPosition at{d.base, 0};
    if (const ChildBox* tfdt = find_box(children, fourcc("tfdt"))) {
        DEMUX_TRY(time, read_tfdt(tfdt->payload));
        at.decode_time = time;
    } else if (!track->samples.empty()) {
        const Mp4Sample& last = track->samples.back();
        // Without a tfdt, decoding goes on where the track ended: a last sample at 9000 lasting
        // 3000 gives 12'000. A track with no samples starts at 0.
        at.decode_time = saturating_time(last.dts, last.duration);
    }
    for (const ChildBox& box : children)
        if (box.type == fourcc("trun")) DEMUX_CHECK(read_trun(box.payload, d, at, *track, room));
    return {};
}

}  // namespace

Result<std::vector<TrexDefaults>> read_trex(std::span<const uint8_t> mvex_payload) {
    DEMUX_TRY(children, parse_child_boxes(mvex_payload));
    std::vector<TrexDefaults> defaults;
    for (const ChildBox& box : children) {
        if (box.type != fourcc("trex")) continue;
        // The last field read starts at byte 20 and is 4 bytes long. The field at byte 8 is not
        // used.
        if (box.payload.size() < 24) return fail(DemuxError::unexpected_end());
        const uint8_t* p = box.payload.data();
        defaults.push_back({load_be32(p + 4), load_be32(p + 12), load_be32(p + 16), load_be32(p + 20)});
    }
    return defaults;
}

Result<void> parse_moof(std::span<const uint8_t> payload, uint64_t moof_position, std::vector<Mp4Track>& tracks,
                        std::span<const TrexDefaults> trex, uint64_t& room) {
    DEMUX_TRY(children, parse_child_boxes(payload));
    for (const ChildBox& box : children)
        if (box.type == fourcc("traf")) DEMUX_CHECK(read_traf(box.payload, moof_position, tracks, trex, room));
    return {};
}

}  // namespace kwz::demux::mp4
