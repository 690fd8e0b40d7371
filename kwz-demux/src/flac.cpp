/*
 * Demuxes a native FLAC file into one audio track with one packet per frame. Opening reads leading
 * tags, the marker and the metadata blocks, and takes from STREAMINFO the values that frame
 * headers are later read with. Reading then searches for a header from position_, finds where that
 * frame ends and moves position_ past it. Seeking reads no frame bodies: it narrows the range by
 * seek points or bisection, walks headers to the target and leaves position_ on the chosen frame.
 */
#include "kwz-demux/src/flac.h"

#include <algorithm>
#include <cstring>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/framed.h"
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

namespace {

// The longest header accepted takes 16 bytes, so one peek from a sync byte holds any header whole.
constexpr uint64_t kHeaderPeek = 32;
constexpr uint64_t kFirstFrameWindow = 65'536;
constexpr uint64_t kMaxFrameWindow = 67'108'864;
// Below this range bisection stops and seek() walks the remaining headers one by one.
constexpr uint64_t kBisectStop = 65'536;
constexpr uint64_t kTailScan = 1'048'576;
constexpr uint64_t kTailStep = 4'194'304;
// A damaged file without frame headers near its end is not searched further back than this.
constexpr uint64_t kMaxTailScan = 67'108'864;

struct FoundHeader {
    uint64_t offset;
    flac::FrameHeader header;
};

// Searches and reads take their start as an argument; position_ alone carries state from one
// packet or seek to the next.
class FlacReader final : public ContainerReader {
public:
    static OpenResult open(ByteReader input);

    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;

private:
    explicit FlacReader(ByteReader input) : input_(std::move(input)) {}

    // The first valid header at or after `from` and before `end` (no end when absent).
    Result<std::optional<FoundHeader>> next_frame_header(uint64_t from, std::optional<uint64_t> end);
    Result<std::vector<uint8_t>> read_frame(const FoundHeader& found);
    std::optional<uint64_t> total_from_last_frame();
    Result<FoundHeader> bisect(FoundHeader start, uint64_t target);
    int64_t time_of(uint64_t sample) const { return samples_to_micros(sample, sample_rate_); }

    ByteReader input_;
    ReadWindow window_;
    // Pairs of sample number and byte offset, the offset counted from first_frame_offset_ and not
    // from the start of the file.
    std::vector<std::pair<uint64_t, uint64_t>> seek_points_;
    bool fixed_block_size_ = false;
    // STREAMINFO's minimum block size; header parsing uses it only when fixed_block_size_ is set.
    uint32_t block_size_ = 0;
    uint32_t sample_rate_ = 0;  // never 0 once open
    uint64_t first_frame_offset_ = 0;
    uint64_t position_ = 0;  // where the next frame search starts
};

// The order matters: rate, block size and first frame offset must be set before
// total_from_last_frame() and time_of() run, since both depend on them.
OpenResult FlacReader::open(ByteReader input) {
    std::unique_ptr<FlacReader> reader(new FlacReader(std::move(input)));
    auto& r = *reader;
    DEMUX_TRY(start, framed::read_leading_id3v2(r.input_, r.info_.tags));
    std::array<uint8_t, 4> marker{};
    DEMUX_TRY(got, r.input_.read_fill(start, marker));
    if (got < 4 || std::memcmp(marker.data(), "fLaC", 4) != 0) return fail(DemuxError::invalid("not a FLAC file"));
    DEMUX_TRY(metadata, flac::read_metadata_blocks(r.input_, start + 4, r.info_.tags));
    if (!metadata.streaminfo) return fail(DemuxError::invalid("FLAC without STREAMINFO"));
    const auto& si = *metadata.streaminfo;
    const uint64_t packed = load_be64(&si[10]);  // rate 20 bits, channels 3, bits 5, total samples 36
    r.sample_rate_ = static_cast<uint32_t>(packed >> 44);
    if (r.sample_rate_ == 0) return fail(DemuxError::invalid("FLAC with no sample rate"));
    // The three bits store the channel count minus one, so 1 means stereo.
    const uint16_t channels = static_cast<uint16_t>((packed >> 41 & 7) + 1);
    const uint64_t total = packed & 0xF'FFFF'FFFF;
    const uint16_t min_block = load_be16(&si[0]), max_block = load_be16(&si[2]);
    // With equal limits, say 4096 and 4096, a frame number times 4096 gives the frame's first
    // sample.
    r.fixed_block_size_ = min_block != 0 && min_block == max_block;
    r.block_size_ = min_block;
    r.first_frame_offset_ = metadata.first_frame_offset;
    r.position_ = r.first_frame_offset_;
    r.seek_points_ = std::move(metadata.seek_points);

    // A total of 0 means unknown in STREAMINFO. If the tail search finds nothing either, the
    // duration stays unset and opening still succeeds.
    const std::optional<uint64_t> samples = total > 0 ? std::optional(total) : r.total_from_last_frame();
    if (samples) r.info_.duration = r.time_of(*samples);
    // The marker and a metadata block header: 0x80 is the last-block flag with type 0, and 0x22 is
    // the length, 34, of the STREAMINFO that follows.
    std::vector<uint8_t> codec_private = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    codec_private.insert(codec_private.end(), si.begin(), si.end());
    r.info_.tracks.push_back(audio_stream_info("flac", r.sample_rate_, channels, std::move(codec_private), r.info_.duration));
    return reader;
}

Result<std::optional<FoundHeader>> FlacReader::next_frame_header(uint64_t p, std::optional<uint64_t> end) {
    while (!end || p < *end) {
        DEMUX_TRY(bytes, window_.read_at(input_, p, kHeaderPeek));
        // Six bytes is the least parse_frame_header() accepts, so a shorter read is treated as the
        // end of the data.
        if (bytes.size() < 6) return std::nullopt;
        const auto* sync = static_cast<const uint8_t*>(std::memchr(bytes.data(), 0xFF, bytes.size()));
        if (!sync) {
            p += bytes.size();
        } else if (sync != bytes.data()) {
            // Moves the sync candidate to the front and peeks again, so that a header starting
            // late in this peek is parsed from a full one.
            p += static_cast<uint64_t>(sync - bytes.data());
        } else if (const auto header = flac::parse_frame_header(bytes, fixed_block_size_, block_size_)) {
            return FoundHeader{p, *header};
        } else {
            ++p;
        }
    }
    return std::nullopt;
}

// The total sample count from the last frame header near the end of the file. Each pass
// searches only the stretch below the one before, so a file without headers near its end
// is read once, and no further back than kMaxTailScan.
std::optional<uint64_t> FlacReader::total_from_last_frame() {
    const auto len = input_.len();
    if (!len) return std::nullopt;
    uint64_t end = *len;
    // Never starts before the first frame, where metadata or a picture could hold bytes that look
    // like a header.
    uint64_t start = std::max(*len > kTailScan ? *len - kTailScan : 0, first_frame_offset_);
    for (;;) {
        std::optional<flac::FrameHeader> last;
        for (uint64_t p = start;;) {
            auto found = next_frame_header(p, end);
            // A read error only costs the duration; it is not passed on to open().
            if (!found) return std::nullopt;
            if (!*found) break;
            last = (*found)->header;
            p = (*found)->offset + (*found)->header.header_len;
        }
        // The last frame's first sample plus its size: 40,960 + 4,096 gives 45,056 samples.
        if (last) return last->sample_number + last->block_size;
        if (start <= first_frame_offset_ || *len - start >= kMaxTailScan) return std::nullopt;
        // The limit applies to where a header starts, so one that straddles the boundary is still
        // found by the pass below it.
        end = start;
        start = std::max(start > kTailStep ? start - kTailStep : 0, first_frame_offset_);
    }
}

// Grows one buffer, doubling the window, until the search reports a length. Bytes already passed
// to the search stay unchanged, as it requires.
Result<std::vector<uint8_t>> FlacReader::read_frame(const FoundHeader& found) {
    flac::FrameEndSearch search(found.header, fixed_block_size_, block_size_);
    // Most frames fit the first window, which the read-ahead usually holds already.
    DEMUX_TRY(first, window_.read_at(input_, found.offset, kFirstFrameWindow));
    std::vector<uint8_t> bytes(first.begin(), first.end());
    for (uint64_t want = kFirstFrameWindow;; want *= 2) {
        // Fewer bytes than asked for means the file has ended: after a request for 131,072, a
        // buffer of 75,536 is searched as final.
        const flac::FrameEnd end = search.advance(bytes, bytes.size() < want);
        if (end.kind == flac::FrameEndKind::Length) {
            bytes.resize(end.length);
            return bytes;
        }
        // A frame still open at the largest window is given up like one cut off by the end of the
        // file.
        if (end.kind == flac::FrameEndKind::NotFound || want >= kMaxFrameWindow) return fail(DemuxError::unexpected_end());
        // Only the new part is read: the search goes on where it stopped.
        const size_t have = bytes.size();
        bytes.resize(want * 2);
        DEMUX_TRY(got, input_.read_fill(add_offset(found.offset, have), std::span(bytes).subspan(have)));
        bytes.resize(have + got);
    }
}

Result<std::optional<Packet>> FlacReader::next_packet() {
    DEMUX_TRY(found, next_frame_header(position_, std::nullopt));
    if (!found) return std::nullopt;
    DEMUX_TRY(bytes, read_frame(*found));
    // Moved only after the frame was read, so a failed call leaves the position where it was.
    position_ = found->offset + bytes.size();
    const uint64_t first = found->header.sample_number;
    Packet packet;
    packet.data = std::move(bytes);
    packet.pts = time_of(first);
    packet.dts = packet.pts;
    // The difference of two converted times, not a converted block size, so consecutive frames
    // meet exactly and rounding does not build up.
    packet.duration = samples_to_micros(static_cast<__int128>(first) + found->header.block_size, sample_rate_) - packet.pts;
    packet.track_id = 1;
    packet.key = true;
    return packet;
}

// Narrows [start, length) around the target by frame headers found from midpoints.
Result<FoundHeader> FlacReader::bisect(FoundHeader start, uint64_t target) {
    const auto len = input_.len();
    uint64_t lo = start.offset;
    // An unknown length gives an empty range, so the loop is skipped and seek() walks from
    // `start`.
    uint64_t hi = len ? *len : lo;
    while (hi > lo && hi - lo > kBisectStop) {
        const uint64_t mid = lo + (hi - lo) / 2;
        DEMUX_TRY(found, next_frame_header(mid, hi));
        if (found && found->header.sample_number <= target) {
            start = *found;
            lo = found->offset;
        } else {
            hi = mid;
        }
    }
    return start;
}

Result<int64_t> FlacReader::seek(int64_t target_micros) {
    const uint64_t target = micros_to_samples(target_micros, sample_rate_);
    FoundHeader best{first_frame_offset_, {}};
    if (seek_points_.empty()) {
        DEMUX_TRY(narrowed, bisect(best, target));
        best = narrowed;
    } else {
        const auto len = input_.len();
        std::optional<std::pair<uint64_t, uint64_t>> point;
        // The last matching point in table order wins.
        for (const auto& p : seek_points_)
            if (p.first <= target) point = p;
        if (point) {
            const uint64_t offset = add_offset(first_frame_offset_, point->second);
            // A point outside the file is ignored and the walk begins at the first frame.
            if (!len || offset < *len) best = {offset, {point->first, 0, 0}};
        }
    }
    for (uint64_t p = best.offset;;) {
        DEMUX_TRY(found, next_frame_header(p, std::nullopt));
        // Past the target or out of headers, the previous frame stays the choice, so a target
        // after the end lands on the last frame found.
        if (!found || found->header.sample_number > target) break;
        best = *found;
        if (target < found->header.sample_number + found->header.block_size) break;
        // A frame is at least its header and the two CRC-16 bytes, so the next one cannot start
        // earlier.
        p = found->offset + found->header.header_len + 2;
    }
    position_ = best.offset;
    // The time of the frame actually chosen, usually a little before the target.
    return time_of(best.header.sample_number);
}

}  // namespace

OpenResult open_flac(ByteReader input) { return FlacReader::open(std::move(input)); }

}  // namespace kwz::demux
