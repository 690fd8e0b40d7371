/*
 * Lets a hardware backend take over when software decoding answers Unsupported. At open time the
 * result is swapped directly if the backend's probe has no objection. During playback,
 * FallbackDecoder keeps the packets since the last key frame, and on a refusal feeds them to a
 * newly opened hardware decoder. That decoder then becomes the active one and receives all later
 * calls, so the switch happens at most once.
 */
#include "kwz-core/src/decoder_choice.h"

#include <algorithm>
#include <array>

namespace kwz::core {
namespace {

constexpr std::array<uint8_t, 5> high_profiles{100, 110, 122, 144, 244};

bool hardware_codec(const StreamInfo& stream) { return stream.codec == "hevc" || stream.codec == "h264"; }

DecodeError combined_refusal(const DecodeError& software, const HardwareBackend& backend, const std::string& reason) {
    return DecodeError::unsupported(software.text + " [" + backend.name() + ": " + reason + "]");
}

// Skips `count` parameter sets behind 16-bit big-endian lengths; false when a length field
// does not fit in the record.
bool skip_parameter_sets(const std::vector<uint8_t>& record, size_t& pos, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (pos + 2 > record.size()) return false;
        // Length bytes 01 02 advance pos by 2 + 258 = 260. This may carry pos past the end of the
        // record, so callers must check it again before reading.
        pos += 2 + (size_t{record[pos]} << 8 | record[pos + 1]);
    }
    return true;
}

}  // namespace

std::expected<void, DecodeError> check_h264_bit_depth(const StreamInfo& stream) {
    const auto& avcc = stream.codec_private;
    // Byte 1 of the avcC record is the profile. Other profiles have no extension to read, and a
    // record that ends early passes as well instead of being refused here.
    if (stream.codec != "h264" || avcc.size() <= 6 || std::ranges::find(high_profiles, avcc[1]) == high_profiles.end()) return {};
    size_t pos = 6;
    if (!skip_parameter_sets(avcc, pos, avcc[5] & 0x1F) || pos >= avcc.size()) return {};
    const unsigned pps_count = avcc[pos++];
    if (!skip_parameter_sets(avcc, pos, pps_count) || pos + 2 > avcc.size()) return {};
    // The extension: chroma format, then luma bit depth - 8 in the low three bits.
    if ((avcc[pos + 1] & 0x07) != 0) return std::unexpected(DecodeError::unsupported("bit depth above 8 or lossless coding"));
    return {};
}

VideoDecoderResult open_with_hardware_fallback(VideoDecoderResult software,
                                               const std::shared_ptr<const HardwareBackend>& backend,
                                               const StreamInfo& stream) {
    if (software || software.error().kind != DecodeError::Kind::Unsupported) return software;
    if (!backend || !hardware_codec(stream)) return software;
    // Once the probe has agreed, the backend's own result stands, so a failed open reports the
    // backend's error and not the software refusal.
    if (auto reason = backend->probe(stream)) return std::unexpected(combined_refusal(software.error(), *backend, *reason));
    return backend->open(stream);
}

FallbackDecoder::FallbackDecoder(StreamInfo stream, std::unique_ptr<VideoDecoder> software,
                                 std::shared_ptr<const HardwareBackend> backend)
    : stream_(std::move(stream)), software_(std::move(software)), backend_(std::move(backend)) {}

bool FallbackDecoder::can_switch() const { return backend_ && hardware_codec(stream_) && !hardware_; }

std::expected<void, DecodeError> FallbackDecoder::send_packet(const Packet& packet) {
    if (backend_ && !hardware_) {
        // A key frame starts decoding afresh, so nothing before it is needed for a replay. Storing
        // comes before sending because the refused packet has to be replayed too.
        if (packet.key) replay_.clear();
        if (replay_.size() < max_replay) replay_.push_back(packet);
    }
    auto sent = active().send_packet(packet);
    if (sent || sent.error().kind != DecodeError::Kind::Unsupported || !can_switch()) return sent;
    return switch_to_hardware(sent.error());
}

std::expected<void, DecodeError> FallbackDecoder::switch_to_hardware(const DecodeError& refusal) {
    if (auto reason = backend_->probe(stream_)) return std::unexpected(combined_refusal(refusal, *backend_, *reason));
    auto opened = backend_->open(stream_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    for (const Packet& kept : replay_)
        if (auto sent = (*opened)->send_packet(kept); !sent) return sent;
    replay_ = {};
    // Reached only when the whole replay was accepted. After an earlier failure the software
    // decoder stays active and replay_ is kept, so a later refusal can try again.
    hardware_ = std::move(*opened);
    return {};
}

void FallbackDecoder::reset() {
    // Packets from before the reset must not reach a hardware decoder opened after it.
    replay_.clear();
    active().reset();
}

}  // namespace kwz::core
