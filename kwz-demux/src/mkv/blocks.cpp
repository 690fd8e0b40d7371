// Cutting SimpleBlocks and BlockGroups into packets: track number, times and the four
// lacing modes.
#include <algorithm>
#include <limits>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/mkv/mkv.h"
#include "kwz-demux/src/opus_toc.h"

namespace kwz::demux::mkv {

namespace {

constexpr int kNoLacing = 0, kXiphLacing = 1, kFixedLacing = 2, kEbmlLacing = 3;

// Multiplies as unsigned because signed overflow is undefined, while unsigned arithmetic wraps.
int64_t wrapping_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// A vint that must be complete: cut short is UnexpectedEnd.
Result<ebml::Vint> read_whole_vint(std::span<const uint8_t> bytes) {
    DEMUX_TRY(vint, ebml::read_vint(bytes));
    if (!vint) return fail(DemuxError::unexpected_end());
    return *vint;
}

// Each size is a run of bytes summed until one is below 255: 255, 45 gives 300, and 255, 0 gives
// exactly 255. The last frame's size is not stored but is what the others leave, so the result
// holds laces + 1 sizes and the cursor ends at the first frame.
Result<std::vector<uint64_t>> xiph_sizes(ByteCursor& c, unsigned laces) {
    std::vector<uint64_t> sizes;
    uint64_t sum = 0;
    for (unsigned i = 0; i < laces; ++i) {
        uint64_t size = 0;
        for (;;) {
            DEMUX_TRY(b, c.read_u8());
            size += b;
            if (b < 255) break;
        }
        sizes.push_back(size);
        sum += size;
    }
    // Without this test the subtraction below would wrap to a huge size.
    if (sum > c.remaining()) return fail(DemuxError::unexpected_end());
    sizes.push_back(c.remaining() - sum);
    return sizes;
}

// The frame sizes of an EBML-laced block: the first size, then signed differences. The
// frames begin `used` bytes into `rest`, which starts after the lace count.
struct LaceSizes {
    std::vector<uint64_t> sizes;
    uint64_t used = 0;
};

Result<LaceSizes> ebml_sizes(std::span<const uint8_t> rest, unsigned laces) {
    LaceSizes out;
    __int128 previous = 0, sum = 0;  // differences of up to 2^55 each cannot overflow here
    for (unsigned i = 0; i < laces; ++i) {
        DEMUX_TRY(vint, read_whole_vint(rest.subspan(out.used)));
        if (!vint.known) return fail(DemuxError::invalid("lace size"));
        __int128 size = vint.value;
        // A later size is stored as a difference plus a bias that depends on the vint's length: 63
        // for one byte, 8191 for two. After a 500-byte frame the byte 0xC0 holds 64, so the next
        // frame has 500 + 64 - 63 = 501 bytes.
        if (i > 0) size = previous + size - ((__int128{1} << (7 * vint.length - 1)) - 1);
        if (size < 0) return fail(DemuxError::invalid("negative lace size"));
        out.used += vint.length;
        out.sizes.push_back(static_cast<uint64_t>(size));
        previous = size;
        sum += size;
    }
    const uint64_t left = rest.size() - out.used;
    if (sum > left) return fail(DemuxError::unexpected_end());
    out.sizes.push_back(left - static_cast<uint64_t>(sum));
    return out;
}

}  // namespace

// Reads the track number, relative time, flags and any lace sizes in stored order, then cuts one
// packet per size. The cursor must stand on the first frame's data before the cutting loop starts.
// A block of a track not in `context.tracks` gives an empty list rather than an error.
Result<std::vector<Packet>> parse_block(const BlockContext& context, std::span<const uint8_t> payload,
                                        int64_t cluster_timecode, int key_mode, std::optional<uint64_t> block_duration) {
    DEMUX_TRY(number, read_whole_vint(payload));
    if (!number.known) return fail(DemuxError::invalid("block track number"));
    ByteCursor c(payload.subspan(number.length));
    if (c.remaining() < 3) return fail(DemuxError::unexpected_end());
    // Signed, so a block can lie before its cluster's timecode: 0xFFFF is -1 tick. The length test
    // above makes the two dereferences here valid.
    const auto relative = static_cast<int16_t>(*c.read_u16());
    const uint8_t flags = *c.read_u8();
    const auto track = std::ranges::find(context.tracks, number.value, &MkvTrack::track_number);
    if (track == context.tracks.end()) return std::vector<Packet>{};
    const bool key = key_mode == kKeyFromFlags ? (flags & 0x80) != 0 : key_mode != 0;
    const uint64_t per_tick = std::max<uint64_t>(context.time_base.num, 1);
    // Nanoseconds to whole ticks: with a time base of 1'000'000/1'000'000'000, 20'000'000 ns is 20
    // ticks. The clamp comes before the cast so that a huge stored value cannot turn negative.
    const auto default_ticks = static_cast<int64_t>(
        std::min<uint64_t>(track->default_duration_ns / per_tick, std::numeric_limits<int64_t>::max()));

    const int lacing = flags >> 1 & 3;
    std::vector<uint64_t> sizes;
    if (lacing == kNoLacing) {
        sizes.push_back(c.remaining());
    } else {
        DEMUX_TRY(count_byte, c.read_u8());
        // The byte stores the frame count less one, so 2 means three frames.
        const unsigned laces = count_byte;
        if (lacing == kXiphLacing) {
            DEMUX_TRY(xiph, xiph_sizes(c, laces));
            sizes = std::move(xiph);
        } else if (lacing == kFixedLacing) {
            sizes.assign(laces + 1, c.remaining() / (laces + 1));
        } else {  // EBML lacing; a lace count of 0 reads no size
            const std::span<const uint8_t> rest = c.rest();
            DEMUX_TRY(laced, ebml_sizes(rest, laces));
            sizes = std::move(laced.sizes);
            // The sizes were read through `rest`, which left `c` in front of them; the new cursor
            // starts at the first frame.
            c = ByteCursor(rest.subspan(laced.used));
        }
    }

    const int64_t t0 = wrapping_add(cluster_timecode, relative);
    const bool uses_block_duration = lacing != kEbmlLacing && block_duration;
    const int64_t duration_ticks = uses_block_duration ? static_cast<int64_t>(*block_duration) : default_ticks;
    const int64_t duration = core::ticks_to_micros(context.time_base, duration_ticks);
    // Opus frames laced without a default duration (as mkvmerge writes them) would otherwise
    // share one time; each starts where the ones before it in the block end.
    const bool timed_by_length = track->opus && default_ticks == 0;
    int64_t samples_before = 0;  // at 48 kHz
    std::vector<Packet> packets;
    packets.reserve(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) {
        DEMUX_TRY(frame, c.take(sizes[k]));
        Packet p;
        p.data.assign(frame.begin(), frame.end());
        const int64_t ticks = wrapping_add(t0, wrapping_mul(static_cast<int64_t>(k), default_ticks));
        // Ticks are summed before the conversion, so rounding does not build up over the laces.
        // The second term stays zero unless frames are timed by length; after one 960-sample frame
        // it adds 20 ms.
        const int64_t start = wrapping_add(core::ticks_to_micros(context.time_base, ticks),
                                           samples_to_micros(samples_before, 48'000));
        if (timed_by_length) samples_before += opus_packet_samples(frame);
        // Can go below zero: a block at time 0 with a codec delay of 6'500 microseconds gets
        // -6'500.
        p.pts = wrapping_add(start, -static_cast<int64_t>(track->codec_delay_us));
        p.dts = p.pts;
        p.duration = duration;
        p.track_id = static_cast<uint32_t>(track->track_number);
        p.key = key;
        packets.push_back(std::move(p));
    }
    return packets;
}

// The children are gathered before the block is cut, since a reference or a duration may follow
// the Block and both change its packets. Where Block or BlockDuration repeats, the last one
// counts; a group without a Block gives no packets.
Result<std::vector<Packet>> parse_block_group(const BlockContext& context, std::span<const uint8_t> payload,
                                              int64_t cluster_timecode) {
    DEMUX_TRY(children, ebml::parse_children_strict(payload));
    const ebml::Child* block = nullptr;
    bool referenced = false;
    std::optional<uint64_t> duration;
    int64_t discard_padding = 0;
    for (const auto& c : children) {
        if (c.id == id::kBlock) block = &c;
        else if (c.id == id::kReferenceBlock) referenced = true;
        else if (c.id == id::kBlockDuration) duration = ebml::read_uint(c.payload);
        else if (c.id == id::kDiscardPadding) {
            const auto bytes = c.payload.first(std::min<size_t>(c.payload.size(), 8));
            // The value is signed and may be shorter than 8 bytes, so starting from all ones
            // extends the sign: 0xFF38 becomes -200, 0x00C8 becomes 200.
            uint64_t value = !bytes.empty() && (bytes[0] & 0x80) ? UINT64_MAX : 0;
            for (uint8_t b : bytes) value = value << 8 | b;
            discard_padding = static_cast<int64_t>(value);
        }
    }
    if (!block) return std::vector<Packet>{};
    // A group that references another block is not a key frame, whatever the flags byte inside its
    // block says.
    DEMUX_TRY(packets, parse_block(context, block->payload, cluster_timecode, referenced ? 0 : 1, duration));
    // Nanoseconds to microseconds, on the last packet alone: 6'500'000 becomes 6'500.
    if (discard_padding > 0 && !packets.empty()) packets.back().trim_end = discard_padding / 1000;
    return packets;
}

}  // namespace kwz::demux::mkv
