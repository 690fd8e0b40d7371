/*
 * Reads bare runs of MPEG audio or ADTS frames, with ID3 tags at either end. Opening finds the
 * range of audio between the tags, locates a first frame confirmed by its successor, and takes the
 * codec settings from it. Depending on size and mode it then counts the frames or estimates the
 * duration from a bitrate. Frames carry no time of their own, so times come from a running frame
 * number that must move together with the byte position. An index of offsets, filled by scanning,
 * reading and seeking, turns a target time into both.
 */
#include "kwz-demux/src/framed.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/id3.h"
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

namespace framed {

namespace {
// Larger tags are skipped unread.
constexpr uint64_t kMaxTagBytes = 33'554'432;
}

// Returns the offset just past the tags. The loop goes on because several tags may follow one
// another.
Result<uint64_t> read_leading_id3v2(ByteReader& reader, Tags& tags) {
    uint64_t offset = 0;
    for (;;) {
        std::array<uint8_t, 10> header{};
        DEMUX_TRY(got, reader.read_fill(offset, header));
        if (got < header.size()) return offset;
        const auto size = id3::v2_tag_size(header);
        if (!size) return offset;
        if (*size <= kMaxTagBytes) {
            auto tag = reader.read_exact_at(offset, *size);
            // The tag claims more bytes than the file has; its claimed end is returned, so no
            // audio is searched for inside it. Other read errors are passed on.
            if (!tag && tag.error().kind == DemuxError::Kind::UnexpectedEnd) return add_offset(offset, *size);
            if (!tag) return fail(std::move(tag.error()));
            id3::read_v2(*tag, tags);
        }
        offset = add_offset(offset, *size);
    }
}

// Returns where the audio ends: 128 bytes before the end of the file if a tag is there, else the
// file length, and nothing when the length is unknown. A file of 1,000,000 bytes with a tag gives
// 999,872.
Result<std::optional<uint64_t>> read_id3v1_trailer(ByteReader& reader, Tags& tags) {
    const auto len = reader.len();
    if (!len) return std::nullopt;
    if (*len < 128) return len;
    std::array<uint8_t, 128> trailer{};
    DEMUX_TRY(got, reader.read_fill(*len - 128, trailer));
    if (got < trailer.size() || std::memcmp(trailer.data(), "TAG", 3) != 0) return len;
    id3::read_v1(trailer, tags);
    return *len - 128;
}

}  // namespace framed

namespace {

using framed::FrameHeader;

constexpr uint64_t kFirstFrameSearch = 1'048'576;
// Up to 24 MiB of audio is counted frame by frame; above that the duration is estimated.
constexpr uint64_t kMaxScannedAudio = 25'165'824;
// With a complete index, a seek steps over at most 15 frames after its entry.
constexpr uint64_t kIndexStride = 16;
// Frames whose mean length gives an ADTS stream's bitrate; an encoder's first frames alone
// are far smaller or larger than the rest.
constexpr uint64_t kBitrateFrames = 64;

enum class FrameKind { Mpeg, Adts };

// One reader for both kinds of bare frame runs: frames are found by sync, trusted when the
// next frame's header confirms them, and indexed every 16 frames for seeking.
class FramedReader final : public ContainerReader {
public:
    static OpenResult open(ByteReader input, FrameKind kind, bool quick);

    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;

private:
    struct Found {
        uint64_t offset;
        FrameHeader header;
    };

    FramedReader(ByteReader input, FrameKind kind) : input_(std::move(input)), kind_(kind) {}

    // The fixed MPEG header, or an ADTS header without its optional CRC.
    size_t peek_len() const { return kind_ == FrameKind::Mpeg ? 4 : 7; }
    std::optional<FrameHeader> check(std::span<const uint8_t> bytes) const {
        return kind_ == FrameKind::Mpeg ? framed::check_frame_header(bytes) : framed::check_adts_header(bytes);
    }
    Result<bool> frame_follows(uint64_t offset, const FrameHeader& header);
    Result<std::optional<Found>> find_first_frame(uint64_t start);
    Result<std::optional<Found>> next_frame(uint64_t from);
    Result<void> read_stream_header(std::vector<uint8_t>& codec_private, std::optional<int64_t>& duration);
    Result<uint64_t> mean_frame_len();
    Result<void> scan();
    std::optional<int64_t> estimated_duration() const;
    void grow_index(uint64_t counter, uint64_t offset);
    // Multiplies before converting, so rounding does not add up over the frames; 128 bits keep the
    // product from overflowing.
    int64_t frame_time(uint64_t n) const {
        return samples_to_micros(static_cast<__int128>(n) * samples_per_frame_, sample_rate_);
    }

    ByteReader input_;
    FrameKind kind_;
    std::optional<uint64_t> data_end_;  // an ID3v1 trailer's start, else the total length
    // Set only when scan() has run to its end; it then takes the place of the bitrate estimate and
    // limits seeks.
    std::optional<uint64_t> frame_count_;
    std::optional<int64_t> gapless_end_;  // microseconds; later output is encoder padding
    ReadWindow window_;                   // frame searches and frame reads
    ReadWindow peek_window_;              // confirming peeks ahead, so searches keep their window
    std::vector<uint64_t> index_;         // entry k: offset of frame 16 k; never empty
    uint64_t data_start_ = 0;
    uint64_t position_ = 0;       // where the search for the next frame begins
    uint64_t frame_counter_ = 0;  // number of the next frame handed out
    int64_t start_offset_ = 0;    // time of frame 0: negative with an encoder delay
    // The first frame's key; frames with another key are passed over as false syncs.
    uint32_t stream_key_ = 0;
    uint32_t sample_rate_ = 1;
    uint32_t samples_per_frame_ = 1;
    uint32_t channels_ = 0;
    uint64_t bitrate_ = 0;  // of the first frame, bits per second, for a duration estimate
    Found first_{};
    std::string codec_;
};

// A sync pattern can occur by chance inside audio data, so a header counts only if another with
// the same key starts right where its frame ends.
Result<bool> FramedReader::frame_follows(uint64_t offset, const FrameHeader& header) {
    const uint64_t next = add_offset(offset, header.frame_len);
    // With nothing left to compare, the last frame is accepted on its own header. The empty read
    // below does the same when the end is not known.
    if (data_end_ && next >= *data_end_) return true;
    DEMUX_TRY(bytes, peek_window_.read_at(input_, next, peek_len()));
    if (bytes.empty()) return true;
    const auto following = check(bytes);
    return following && following->key == header.key;
}

// Accepts a header of any key, since this frame is what sets the key for the stream. The search
// covers 1 MiB from `start`.
Result<std::optional<FramedReader::Found>> FramedReader::find_first_frame(uint64_t start) {
    const uint64_t end = add_offset(start, kFirstFrameSearch);
    for (uint64_t p = start; p < end; ++p) {
        DEMUX_TRY(bytes, window_.read_at(input_, p, peek_len()));
        if (bytes.size() < 4) break;
        const auto header = check(bytes);
        if (!header) continue;
        DEMUX_TRY(confirmed, frame_follows(p, *header));
        if (confirmed) return Found{p, *header};
    }
    return std::nullopt;
}

// Unlike the first search this one has no distance limit: it steps over damaged or foreign bytes
// until a confirmed frame of the stream or the end of the data.
Result<std::optional<FramedReader::Found>> FramedReader::next_frame(uint64_t p) {
    for (;; ++p) {
        if (data_end_ && p >= *data_end_) return std::nullopt;
        DEMUX_TRY(bytes, window_.read_at(input_, p, peek_len()));
        if (bytes.size() < 4) return std::nullopt;
        const auto header = check(bytes);
        if (!header || header->key != stream_key_) continue;
        DEMUX_TRY(confirmed, frame_follows(p, *header));
        if (confirmed) return Found{p, *header};
    }
}

// Settles the codec, rate, channels and what the first frame says about the stream.
Result<void> FramedReader::read_stream_header(std::vector<uint8_t>& codec_private, std::optional<int64_t>& duration) {
    if (kind_ == FrameKind::Adts) {
        DEMUX_TRY(h, window_.read_at(input_, first_.offset, 7));
        if (h.size() < 7) return fail(DemuxError::unexpected_end());
        // The channel configuration is split over two bytes: its high bit ends h[2] and its two
        // low bits begin h[3].
        const uint32_t profile = h[2] >> 6, rate_index = (h[2] >> 2) & 15, config = (h[2] & 1) << 2 | h[3] >> 6;
        sample_rate_ = framed::adts_sample_rate(rate_index);
        // Configuration 7 stands for eight channels; the lower values are the count itself.
        channels_ = config == 7 ? 8 : config;
        codec_ = "aac";
        // Packs the AudioSpecificConfig: object type, rate index, channels. Profile 1, rate index
        // 4 and configuration 2 give 0x1000 + 0x200 + 0x10 = 0x1210, stored as 0x12 0x10.
        const uint32_t asc = (profile + 1) << 11 | rate_index << 7 | config << 3;
        codec_private = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
        DEMUX_TRY(frame_len, mean_frame_len());
        // Bits per frame times frames per second: 371 bytes of 1,024 samples at 44,100 Hz give
        // 127,821 bits per second.
        bitrate_ = uint64_t{sample_rate_} * frame_len * 8 / samples_per_frame_;
        return {};
    }
    DEMUX_TRY(frame, window_.read_at(input_, first_.offset, std::min<uint64_t>(first_.header.frame_len, 2048)));
    if (frame.size() < 4) return fail(DemuxError::unexpected_end());
    sample_rate_ = framed::mpeg_sample_rate(frame);
    bitrate_ = framed::mpeg_bitrate(frame);
    channels_ = (frame[3] >> 6) == 3 ? 1 : 2;
    // The two bits count downwards: 3 is layer I, 2 is layer II and 1 is layer III.
    const uint32_t layer = 4 - ((frame[1] >> 1) & 3);
    codec_ = layer == 1 ? "mp1" : layer == 2 ? "mp2" : "mp3";
    if (layer != 3) return {};
    const auto vbr = framed::parse_vbr_header(frame);
    if (!vbr) return {};
    // Keeps the header frame out of packets, counts and index. open() fills index_ and position_
    // from data_start_, so this has to happen before that.
    data_start_ = first_.offset + first_.header.frame_len;  // the header frame holds no audio
    const uint64_t spf = samples_per_frame_;
    if (vbr->encoder_delay) {
        // Both values are read once the delay is present, so the parser must set them as a pair.
        const uint64_t delay = *vbr->encoder_delay, padding = *vbr->padding;
        // Moves frame 0 before zero so that the first wanted sample falls at time 0: a delay of
        // 576 at 44,100 Hz gives 1,105 samples, or -25,056 microseconds.
        start_offset_ = -static_cast<int64_t>((delay + 529) * 1'000'000 / sample_rate_);
        if (vbr->frames) {
            const uint64_t total = uint64_t{*vbr->frames} * spf;
            // 100 frames of 1,152 samples with delay 576 and padding 1,000 keep 113,624. Values
            // larger than the total give 0 instead of wrapping around.
            const uint64_t kept = total > delay + padding ? total - delay - padding : 0;
            gapless_end_ = samples_to_micros(kept, sample_rate_);
            duration = gapless_end_;
        }
    } else if (vbr->frames) {
        duration = samples_to_micros(static_cast<__int128>(*vbr->frames) * spf, sample_rate_);
    }
    return {};
}

// The mean length of the frames that follow one another from the first, at most
// kBitrateFrames of them: a few small reads, never a search.
Result<uint64_t> FramedReader::mean_frame_len() {
    // The first frame is already counted, so the division at the end never sees zero.
    uint64_t total = first_.header.frame_len, count = 1;
    for (uint64_t next = add_offset(first_.offset, total); count < kBitrateFrames; ++count) {
        if (data_end_ && next >= *data_end_) break;
        DEMUX_TRY(bytes, peek_window_.read_at(input_, next, peek_len()));
        const auto header = check(bytes);
        if (!header || header->key != stream_key_) break;
        total += header->frame_len;
        next = add_offset(next, header->frame_len);
    }
    return total / count;
}

void FramedReader::grow_index(uint64_t counter, uint64_t offset) {
    // Appends only the next missing entry, so frames met again after a seek add nothing and no gap
    // can form: with three entries stored, only frame 48 is accepted.
    if (counter % kIndexStride == 0 && index_.size() == counter / kIndexStride) index_.push_back(offset);
}

// Counts every frame of a small file, for an exact duration and a complete index.
Result<void> FramedReader::scan() {
    input_.refresh_len();
    const std::optional<uint64_t> end = data_end_ ? data_end_ : input_.len();
    // An unknown end counts as too far.
    if (!end || (*end > data_start_ && *end - data_start_ > kMaxScannedAudio)) return {};
    uint64_t count = 0;
    for (uint64_t p = data_start_;;) {
        DEMUX_TRY(found, next_frame(p));
        if (!found) break;
        const uint64_t frame_end = add_offset(found->offset, found->header.frame_len);
        // A last frame cut short by the end of the data is not counted.
        if (frame_end > *end) break;
        ++count;
        // After `count` frames, frame_end is where the search for frame number `count` begins. A
        // lookup runs next_frame() from there, so the entry need not be an exact header offset.
        grow_index(count, frame_end);
        p = frame_end;
    }
    frame_count_ = count;
    return {};
}

std::optional<int64_t> FramedReader::estimated_duration() const {
    if (frame_count_) return frame_time(*frame_count_);
    const std::optional<uint64_t> end = data_end_ ? data_end_ : input_.len();
    if (bitrate_ == 0 || !end) return std::nullopt;
    const uint64_t bytes = *end > data_start_ ? *end - data_start_ : 0;
    // Bits over bits per second is the same sum as samples over rate: 1,600,000 bytes at 128,000
    // bits per second last 100 seconds.
    return samples_to_micros(static_cast<__int128>(bytes) * 8, bitrate_);
}

// Tags come first because they bound the frame search. The key and samples per frame must be set
// before read_stream_header(), which measures further frames with them, and index_ before scan(),
// which extends it.
OpenResult FramedReader::open(ByteReader input, FrameKind kind, bool quick) {
    std::unique_ptr<FramedReader> reader(new FramedReader(std::move(input), kind));
    auto& r = *reader;
    DEMUX_TRY(tags_end, framed::read_leading_id3v2(r.input_, r.info_.tags));
    DEMUX_TRY(data_end, framed::read_id3v1_trailer(r.input_, r.info_.tags));
    r.data_end_ = data_end;
    DEMUX_TRY(first, r.find_first_frame(tags_end));
    if (!first) return fail(DemuxError::unsupported("no audio frames found"));
    r.first_ = *first;
    r.stream_key_ = first->header.key;
    // Used as a divisor for bitrate and seeking, so it may not be 0.
    r.samples_per_frame_ = std::max<uint32_t>(first->header.samples, 1);
    r.data_start_ = first->offset;
    std::vector<uint8_t> codec_private;
    std::optional<int64_t> duration;
    DEMUX_CHECK(r.read_stream_header(codec_private, duration));
    r.sample_rate_ = std::max<uint32_t>(r.sample_rate_, 1);
    // Frame 0 is entered at once; seek() relies on the index having at least this entry.
    r.index_ = {r.data_start_};
    r.position_ = r.data_start_;
    if (!quick) DEMUX_CHECK(r.scan());
    // A duration from the stream's own VBR header takes precedence over the counted or estimated
    // one.
    if (!duration) duration = r.estimated_duration();
    r.info_.duration = duration;
    r.info_.tracks.push_back(audio_stream_info(r.codec_, r.sample_rate_, static_cast<uint16_t>(r.channels_),
                                               std::move(codec_private), duration));
    return reader;
}

Result<std::optional<Packet>> FramedReader::next_packet() {
    DEMUX_TRY(found, next_frame(position_));
    if (!found) return std::nullopt;
    const FrameHeader& h = found->header;
    DEMUX_TRY(bytes, window_.read_at(input_, found->offset, h.frame_len));
    if (bytes.size() < h.frame_len) {
        // Nothing has advanced yet, so with the length refreshed a later call tries this same
        // frame again.
        input_.refresh_len();
        return fail(DemuxError::unexpected_end());
    }
    Packet packet;
    packet.data.assign(bytes.begin() + static_cast<ptrdiff_t>(h.header_len), bytes.end());
    grow_index(frame_counter_, found->offset);
    const uint64_t n = frame_counter_;
    position_ = found->offset + h.frame_len;
    frame_counter_ = n + 1;
    packet.pts = frame_time(n) + start_offset_;
    packet.dts = packet.pts;
    packet.duration = frame_time(n + 1) - frame_time(n);
    // The part of the packet past the gapless end: a packet from 1,000,000 lasting 26,122 with the
    // end at 1,010,000 trims 16,122. The clamp gives 0 for earlier packets and the full duration
    // for later ones.
    if (gapless_end_) packet.trim_end = std::clamp<int64_t>(packet.pts + packet.duration - *gapless_end_, 0, packet.duration);
    packet.track_id = 1;
    packet.key = true;
    return packet;
}

// Lands on a frame start and returns its time. For 1 second at 44,100 Hz with 1,152 samples per
// frame and no delay, sample 44,100 is in frame 38, so f is 37; index entry 2 starts at frame 32
// and five frames are walked.
Result<int64_t> FramedReader::seek(int64_t target) {
    // Undoes the shift of frame 0, in 128 bits because the difference may not fit 64. Targets
    // before frame 0 become 0.
    const __int128 from_start = std::max<__int128>(0, static_cast<__int128>(target) - start_offset_);
    const uint64_t sample = micros_to_samples(static_cast<int64_t>(std::min<__int128>(from_start, INT64_MAX)), sample_rate_);
    uint64_t f = sample / samples_per_frame_;
    f = f > 0 ? f - 1 : 0;  // the frame before the one that holds the target
    if (frame_count_) f = std::min(f, *frame_count_ > 0 ? *frame_count_ - 1 : 0);
    // An index that does not reach this far yet gives its last entry, and the walk below covers
    // the rest.
    const uint64_t entry = std::min<uint64_t>(f / kIndexStride, index_.size() - 1);
    uint64_t p = index_[entry];
    uint64_t counter = entry * kIndexStride;
    while (counter < f) {
        DEMUX_TRY(found, next_frame(p));
        // If the data ends early, the counter stays at the frame reached, so the returned time
        // still matches the position.
        if (!found) break;
        grow_index(counter, found->offset);
        p = found->offset + found->header.frame_len;
        ++counter;
    }
    // These two must change together: next_packet() takes the time from the counter and the bytes
    // from the position.
    position_ = p;
    frame_counter_ = counter;
    return frame_time(counter) + start_offset_;
}

}  // namespace

// With `quick` the frame scan is left out, so the duration comes from a VBR header or an estimate.
OpenResult open_mpeg_audio(ByteReader input, bool quick) {
    return FramedReader::open(std::move(input), FrameKind::Mpeg, quick);
}

// ADTS has no such header, so a quick open relies on the mean frame length for its duration.
OpenResult open_adts(ByteReader input, bool quick) { return FramedReader::open(std::move(input), FrameKind::Adts, quick); }

}  // namespace kwz::demux
