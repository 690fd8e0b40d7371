/*
 * Reads PCM sample data out of a RIFF, RF64 or BW64 file. Opening walks the chunk list once,
 * collecting the sample format, the tags and the place of the samples, and stops early when the
 * samples reach past the end of the source. From then on one counter, the next sample frame, holds
 * the reading position: packets advance it, a seek sets it, and times and byte offsets are
 * computed from it. When the known samples run out, a recording still being written can be
 * extended to the source's new length.
 */
#include "kwz-demux/src/wav.h"

#include <array>
#include <cstring>
#include <cstdio>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/audio_time.h"
#include "kwz-demux/src/id3.h"
#include "kwz-demux/src/reader.h"

namespace kwz::demux {

namespace wav {

Result<PcmCodec> pcm_codec_name(uint16_t format_tag, uint16_t bits, std::optional<std::span<const uint8_t>> extensible) {
    uint16_t format = format_tag;
    // The span starts at byte 16 of the fmt chunk, so its bytes 8 and 9 are bytes 24 and 25 of the
    // chunk. With 01 00 there and 24 bits the result is pcm_s24le. A shorter extension leaves
    // 0xFFFE, which matches no row and is reported as unsupported.
    if (format_tag == 0xFFFE && extensible && extensible->size() >= 10)
        format = static_cast<uint16_t>((*extensible)[8] | (*extensible)[9] << 8);  // the sub-format GUID's first two bytes
    struct Row {
        uint16_t format, bits;
        const char* codec;
        uint32_t bytes;
    };
    static constexpr Row kRows[] = {{1, 8, "pcm_u8", 1},     {1, 16, "pcm_s16le", 2}, {1, 24, "pcm_s24le", 3},
                                    {1, 32, "pcm_s32le", 4}, {3, 32, "pcm_f32le", 4}, {3, 64, "pcm_f64le", 8}};
    for (const Row& row : kRows)
        if (row.format == format && row.bits == bits) return PcmCodec{row.codec, row.bytes};
    char text[64];
    std::snprintf(text, sizeof text, "WAV format tag 0x%x with %u bits", unsigned{format}, unsigned{bits});
    return fail(DemuxError::unsupported(text));
}

std::optional<std::string> info_text(std::span<const uint8_t> bytes) {
    // INFO texts are often padded with zero bytes, so the text ends at the first one, or at the
    // end of the chunk when there is none.
    const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
    const std::string text = core::utf8_lossy(bytes.first(nul ? static_cast<size_t>(nul - bytes.data()) : bytes.size()));
    const auto trimmed = core::trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace wav

namespace {

constexpr int kMaxChunks = 4096;
constexpr uint64_t kFramesPerPacket = 4096;
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr uint64_t kMaxListBytes = 1'048'576;
constexpr uint64_t kMaxId3Bytes = 33'554'432;

// These helpers check no bounds; the caller must have made sure that the bytes from `at` on exist.
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return uint32_t{le16(b, at)} | uint32_t{le16(b, at + 2)} << 16; }
uint64_t le64(std::span<const uint8_t> b, size_t at) { return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32; }
bool is_id(std::span<const uint8_t> b, size_t at, const char* id) { return std::memcmp(&b[at], id, 4) == 0; }

// The list must hold at least its four type bytes, or the unsigned subtraction in the loop
// condition would wrap.
void read_info_list(std::span<const uint8_t> list, Tags& tags) {
    size_t at = 4;  // after "INFO"
    while (list.size() - at >= 8) {
        const uint64_t size = le32(list, at + 4);
        if (size > list.size() - at - 8) break;
        const auto body = list.subspan(at + 8, size);
        const auto text = wav::info_text(body);
        if (text) {
            if (is_id(list, at, "INAM")) tags::fill_text(tags.title, *text);
            else if (is_id(list, at, "IART")) tags::fill_text(tags.artist, *text);
            else if (is_id(list, at, "IPRD")) tags::fill_text(tags.album, *text);
            else if (is_id(list, at, "IGNR")) tags::fill_text(tags.genre, *text);
            else if (is_id(list, at, "ICRD")) tags::fill(tags.year, tags::parse_year(*text));  // four digits, then a non-digit or the end
            else if (is_id(list, at, "ITRK") || is_id(list, at, "IPRT")) {
                const auto pair = tags::parse_number_pair(*text);
                tags::fill(tags.track_no, pair.number);
                tags::fill(tags.track_total, pair.total);
            }
        }
        // Chunks start at even offsets: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
        // An odd last body without its padding byte puts the position one past the end, where the
        // next subtraction would wrap to a huge value.
        if (at > list.size()) break;
    }
}

// Channels and sample rate are not zero once read_format has returned it; the later divisions rely
// on that.
struct Format {
    wav::PcmCodec codec;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
};

class WavReader final : public ContainerReader {
public:
    static OpenResult open(ByteReader input);

    Result<std::optional<Packet>> next_packet() override;
    Result<int64_t> seek(int64_t target) override;

private:
    explicit WavReader(ByteReader input) : input_(std::move(input)) {}

    Result<Format> read_format(uint64_t body, uint64_t size);
    uint64_t total_frames() const { return data_len_ / frame_size_; }
    bool grow_to_source();

    ByteReader input_;
    uint64_t data_offset_ = 0;
    uint64_t data_len_ = 0;  // bytes of whole sample frames
    // Starts at 1, like the sample rate, so no division by zero is possible before open sets the
    // real value.
    uint64_t frame_size_ = 1;
    uint64_t sample_rate_ = 1;
    uint64_t frame_index_ = 0;  // the next sample frame handed out
    // Whether sample data may go on past data_len_: only when the data chunk's size was left
    // at 0 or unknown, or the chunk reached the end of the source at open (a recording still
    // being written), so chunks that follow the samples are never played as sound.
    bool open_ended_ = false;
};

Result<Format> WavReader::read_format(uint64_t body, uint64_t size) {
    // Only the leading fields matter, so an oversized fmt chunk costs at most 256 bytes. Unlike
    // the tag chunks, a failed read here fails the whole open.
    DEMUX_TRY(fmt, input_.read_exact_at(body, std::min<uint64_t>(size, 256)));
    if (fmt.size() < 16) return fail(DemuxError::invalid("short WAV fmt chunk"));
    std::optional<std::span<const uint8_t>> extensible;
    if (fmt.size() >= 40) extensible = std::span<const uint8_t>(fmt).subspan(16);
    DEMUX_TRY(codec, wav::pcm_codec_name(le16(fmt, 0), le16(fmt, 14), extensible));
    Format format{std::move(codec), le16(fmt, 2), le32(fmt, 4)};
    if (format.channels == 0 || format.sample_rate == 0)
        return fail(DemuxError::invalid("WAV with no channels or no sample rate"));
    return format;
}

// Chunks may come in any order, so format and data are only gathered in the loop and combined
// after it; ds64, however, has to come before the data chunk whose size it supplies.
OpenResult WavReader::open(ByteReader input) {
    std::unique_ptr<WavReader> reader(new WavReader(std::move(input)));
    auto& r = *reader;
    std::array<uint8_t, 12> head{};
    DEMUX_TRY(got, r.input_.read_fill(0, head));
    if (got < 12 || !(is_id(head, 0, "RIFF") || is_id(head, 0, "RF64") || is_id(head, 0, "BW64")) || !is_id(head, 8, "WAVE"))
        return fail(DemuxError::invalid("not a WAV file"));

    std::optional<Format> format;
    std::optional<uint64_t> ds64_size;
    std::optional<std::pair<uint64_t, uint64_t>> data;  // body offset, size
    uint64_t position = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        std::array<uint8_t, 8> header{};
        DEMUX_TRY(n, r.input_.read_fill(position, header));
        if (n < 8) break;
        uint64_t size = le32(header, 4);
        const uint64_t body = add_offset(position, 8);
        if (is_id(header, 0, "fmt ")) {
            DEMUX_TRY(f, r.read_format(body, size));
            format = std::move(f);
        } else if (is_id(header, 0, "ds64")) {
            // A ds64, LIST or ID3 chunk that cannot be read is passed over without failing the
            // open. The data size is the second 64-bit field of ds64, after the RIFF size.
            auto ds64 = r.input_.read_exact_at(body, std::min<uint64_t>(size, 64));
            if (ds64 && ds64->size() >= 16) ds64_size = le64(*ds64, 8);
        } else if (is_id(header, 0, "LIST")) {
            auto list = r.input_.read_exact_at(body, std::min(size, kMaxListBytes));
            if (list && list->size() >= 4 && is_id(*list, 0, "INFO")) read_info_list(*list, r.info_.tags);
        } else if ((is_id(header, 0, "ID3 ") || is_id(header, 0, "id3 ")) && size <= kMaxId3Bytes) {
            if (auto tag = r.input_.read_exact_at(body, size)) id3::read_v2(*tag, r.info_.tags);
        } else if (is_id(header, 0, "data")) {
            // A 32-bit size of all ones means the real one is in ds64; without that chunk it stays
            // unknown.
            if (size == 0xFFFF'FFFF) size = ds64_size.value_or(kUnknownSize);
            else if (size == 0 && ds64_size) size = *ds64_size;
            data = {body, size};
            const auto len = r.input_.len();
            // No chunk can be found behind samples that run past the end of the source, so the
            // walk stops here.
            if (size == kUnknownSize || (len && *len < add_offset(body, size))) break;
        }
        position = add_offset(add_offset(body, size), size & 1);
    }
    if (!format) return fail(DemuxError::invalid("WAV without a fmt chunk"));
    if (!data) return fail(DemuxError::invalid("WAV without a data chunk"));

    r.data_offset_ = data->first;
    r.frame_size_ = uint64_t{format->channels} * format->codec.bytes_per_sample;
    r.sample_rate_ = format->sample_rate;
    uint64_t usable = data->second;
    const auto len = r.input_.len();
    if (len) usable = std::min(usable, *len > r.data_offset_ ? *len - r.data_offset_ : 0);
    // A partial frame at the end is left out: with 16-bit stereo a frame is 4 bytes, so 1002
    // usable bytes give 250 frames and a length of 1000.
    r.data_len_ = usable / r.frame_size_ * r.frame_size_;
    // Uses the declared size, not the one cut to the source. Samples at 44 with size 1000 end at
    // 1044: a source of 1044 bytes may still grow, while one of 1100 has something behind the
    // samples and stays closed.
    const uint64_t declared_end = add_offset(add_offset(data->first, data->second), data->second & 1);
    r.open_ended_ = data->second == 0 || data->second == kUnknownSize || !len || *len <= declared_end;
    r.info_.duration = samples_to_micros(r.total_frames(), r.sample_rate_);
    r.info_.tracks.push_back(audio_stream_info(format->codec.codec, format->sample_rate, format->channels, {}, r.info_.duration));
    return reader;
}

// At the end of the known samples: takes in whole frames the source has gained since.
bool WavReader::grow_to_source() {
    if (!open_ended_) return false;
    input_.refresh_len();
    const auto len = input_.len();
    if (!len || *len <= data_offset_) return false;
    // A frame that is only partly written is not counted; a later call takes it in once its other
    // bytes have arrived.
    const uint64_t frames = (*len - data_offset_) / frame_size_;
    if (frames <= total_frames()) return false;
    data_len_ = frames * frame_size_;
    return true;
}

Result<std::optional<Packet>> WavReader::next_packet() {
    // The source is asked for new data only at the end of the known samples, so a finished file
    // gives packets without that cost.
    if (frame_index_ >= total_frames() && !grow_to_source()) return std::nullopt;
    const uint64_t n = std::min(total_frames() - frame_index_, kFramesPerPacket);
    const uint64_t offset = static_cast<uint64_t>(
        std::min<unsigned __int128>(data_offset_ + static_cast<unsigned __int128>(frame_index_) * frame_size_, UINT64_MAX));
    // The counter moves only after this read has succeeded, so a failed call can be repeated for
    // the same frames. The last packet may be shorter than 4096 frames.
    DEMUX_TRY(bytes, input_.read_exact_at(offset, n * frame_size_));
    Packet packet;
    packet.data = std::move(bytes);
    packet.pts = samples_to_micros(frame_index_, sample_rate_);
    packet.dts = packet.pts;
    // Taken as the difference of two computed times, so a packet ends exactly where the next one
    // starts and rounding errors do not add up.
    packet.duration = samples_to_micros(static_cast<__int128>(frame_index_) + n, sample_rate_) - packet.pts;
    packet.track_id = 1;
    packet.key = true;
    frame_index_ += n;
    return packet;
}

Result<int64_t> WavReader::seek(int64_t target) {
    // Rounds down to a packet boundary: one second at 48,000 Hz is frame 48,000 and lands on 11 *
    // 4096 = 45,056. A target past the end is held at the known frame count, and the next read
    // then finds the end or new samples.
    const uint64_t frame = micros_to_samples(target, sample_rate_) / kFramesPerPacket * kFramesPerPacket;
    frame_index_ = std::min(frame, total_frames());
    return samples_to_micros(frame_index_, sample_rate_);
}

}  // namespace

OpenResult open_wav(ByteReader input) { return WavReader::open(std::move(input)); }

}  // namespace kwz::demux
