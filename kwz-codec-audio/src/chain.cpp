/*
 * Picks the decoder for an audio track and lets Opus, FLAC and Vorbis tracks go on when a new
 * stream begins inside them. A packet passed to decode is first tried as an identification header:
 * if it is one, the stored stream description is updated and the inner decoder is built anew from
 * it; otherwise the packet goes to the inner decoder. next_block hands on that decoder's output,
 * less the frames a new Opus stream asks to drop. PCM and the remaining library codecs are opened
 * without this wrapper.
 */
#include "kwz-codec-audio/src/chain.h"

#include <algorithm>
#include <cstring>

#include "kwz-codec-audio/src/codec_lib.h"
#include "kwz-codec-audio/src/opus.h"
#include "kwz-codec-audio/src/pcm.h"

namespace kwz::audio {
namespace {

// The size is compared first, so memcmp stays inside the data; a packet that is too short simply
// does not match.
bool starts_with(const std::vector<uint8_t>& data, size_t at, std::string_view text) {
    return data.size() >= at + text.size() && std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

// Xiph lacing of a header list: the count less one, the lacing values of every entry but
// the last, then all entries.
std::vector<uint8_t> xiph_lace(const std::vector<std::vector<uint8_t>>& headers) {
    // The leading 2 stands for three headers. The loop reads the first two entries, so the list
    // may not be shorter; take_vorbis_header waits for three.
    std::vector<uint8_t> out{2};
    for (size_t i = 0; i < 2; ++i) {
        // A size of 600 is written as 255, 255, 90. The closing value is needed even when it is
        // zero: 510 becomes 255, 255, 0.
        out.insert(out.end(), headers[i].size() / 255, uint8_t(255));
        out.push_back(uint8_t(headers[i].size() % 255));
    }
    for (const auto& h : headers) out.insert(out.end(), h.begin(), h.end());
    return out;
}

template <typename T>
std::expected<std::unique_ptr<AudioDecoder>, DecodeError> boxed(std::expected<std::unique_ptr<T>, DecodeError> d) {
    if (!d) return std::unexpected(d.error());
    return std::unique_ptr<AudioDecoder>(std::move(*d));
}

}  // namespace

// Kept apart from open_audio_decoder so that rebuild gets a bare decoder and not a second wrapper.
std::expected<std::unique_ptr<AudioDecoder>, DecodeError> open_inner_decoder(const core::StreamInfo& stream) {
    if (stream.codec == "opus") return boxed(OpusDecoder::open(stream.codec_private));
    return boxed(CodecLibDecoder::open(stream));
}

std::expected<std::unique_ptr<AudioDecoder>, DecodeError> open_audio_decoder(const core::StreamInfo& stream) {
    if (stream.kind != core::TrackKind::Audio) return std::unexpected(DecodeError::invalid("not an audio stream"));
    const std::string& codec = stream.codec;
    if (codec.starts_with("pcm_")) return boxed(PcmDecoder::open(stream));
    // Has to come before the library test below: flac and vorbis are in the library's table too
    // and would be opened without the wrapper.
    if (codec == "opus" || codec == "flac" || codec == "vorbis") {
        auto inner = open_inner_decoder(stream);
        if (!inner) return inner;
        return std::unique_ptr<AudioDecoder>(new ChainedDecoder(stream, std::move(*inner)));
    }
    if (CodecLibDecoder::handles(codec)) return boxed(CodecLibDecoder::open(stream));
    return std::unexpected(DecodeError::unsupported("audio codec `" + codec + "`"));
}

std::expected<void, DecodeError> ChainedDecoder::rebuild() {
    // The new decoder is opened before the old one is given up, so a failure leaves the old one in
    // place. A success discards whatever the old one still had queued, so take all blocks before
    // passing in a header.
    auto fresh = open_inner_decoder(stream_);
    if (!fresh) return std::unexpected(fresh.error());
    inner_ = std::move(*fresh);
    return {};
}

bool ChainedDecoder::take_opus_header(const core::Packet& packet, std::expected<void, DecodeError>& result) {
    const auto& d = packet.data;
    if (d.size() < 19 || !starts_with(d, 0, "OpusHead")) return false;
    stream_.audio = core::AudioParams{48000, d[9]};
    stream_.codec_private = d;
    // trim_ is set only once the new decoder stands. A duration of 6500 microseconds gives 6500 *
    // 48 / 1000 = 312 frames at 48 kHz; a negative one counts as zero.
    result = rebuild();
    // The header's duration carries the new stream's pre-skip in microseconds.
    if (result) trim_ = std::max<int64_t>(packet.duration, 0) * 48 / 1000;
    return true;
}

bool ChainedDecoder::take_flac_header(const core::Packet& packet, std::expected<void, DecodeError>& result) {
    const auto& d = packet.data;
    if (d.size() < 51 || d[0] != 0x7f || !starts_with(d, 1, "FLAC")) return false;
    uint64_t bits = 0;
    // These eight bytes of STREAMINFO start with 20 bits of sample rate, then 3 bits of channel
    // count less one. For 44100 Hz stereo at 16 bits, d[29] is 0x42, and (0x42 >> 1) & 7 is 1, so
    // two channels.
    for (size_t i = 27; i < 35; ++i) bits = bits << 8 | d[i];
    stream_.audio = core::AudioParams{uint32_t(bits >> 44), uint16_t(((d[29] >> 1) & 7) + 1)};
    // The 42 bytes from the "fLaC" mark on, the layout CodecLibDecoder::open expects.
    stream_.codec_private.assign(d.begin() + 9, d.begin() + 51);
    result = rebuild();
    return true;
}

bool ChainedDecoder::take_vorbis_header(const core::Packet& packet, std::expected<void, DecodeError>& result) {
    const auto& d = packet.data;
    // Vorbis header packets have an odd first byte (1, 3 or 5) and audio packets an even one.
    if (d.size() < 7 || (d[0] & 1) == 0 || !starts_with(d, 1, "vorbis")) return false;
    if (d[0] == 1) vorbis_headers_.clear();
    vorbis_headers_.push_back(d);
    result = {};
    // Until the setup header (5) completes the set, headers are swallowed with success and the old
    // decoder stays.
    if (d[0] != 5 || vorbis_headers_.size() < 3) return true;
    const auto& id = vorbis_headers_.front();
    if (id.size() < 30) {
        result = std::unexpected(DecodeError::invalid("short Vorbis identification header"));
        return true;
    }
    const uint32_t rate = uint32_t(id[12]) | uint32_t(id[13]) << 8 | uint32_t(id[14]) << 16 | uint32_t(id[15]) << 24;
    stream_.audio = core::AudioParams{rate, id[11]};
    stream_.codec_private = xiph_lace(vorbis_headers_);
    vorbis_headers_.clear();
    result = rebuild();
    return true;
}

std::expected<void, DecodeError> ChainedDecoder::decode(const core::Packet& packet) {
    std::expected<void, DecodeError> result;
    const std::string& codec = stream_.codec;
    if (codec == "opus" && take_opus_header(packet, result)) return result;
    if (codec == "flac" && take_flac_header(packet, result)) return result;
    if (codec == "vorbis" && take_vorbis_header(packet, result)) return result;
    return inner_->decode(packet);
}

std::expected<std::optional<PcmBlock>, DecodeError> ChainedDecoder::next_block() {
    for (;;) {
        auto next = inner_->next_block();
        if (!next || !*next || trim_ <= 0) return next;
        PcmBlock& block = **next;
        // Keeps the division below from dividing by zero.
        const size_t c = std::max<size_t>(block.channels, 1);
        const auto frames = int64_t(block.samples.size() / c);
        const int64_t taken = std::min(frames, trim_);
        trim_ -= taken;
        const size_t dropped = size_t(taken) * c;
        // With 312 frames to drop, a stereo block of 120 vanishes whole and leaves 192. The next
        // one, of 960, loses 384 samples, and at 48 kHz its timestamp moves on by 4000
        // microseconds.
        if (dropped > 0 && dropped < block.samples.size()) {
            block.samples.erase(block.samples.begin(), block.samples.begin() + std::ptrdiff_t(dropped));
            block.timestamp += taken * 1000000 / std::max<int64_t>(block.rate, 1);
            return next;
        }
        if (dropped == 0 && !block.samples.empty()) return next;
    }
}

void ChainedDecoder::reset() {
    // The frames to drop belong to the start of a stream, so they no longer apply after a jump.
    trim_ = 0;
    inner_->reset();
}

}  // namespace kwz::audio
