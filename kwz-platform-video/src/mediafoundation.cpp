/*
 * Decodes HEVC and H.264 streams through a platform transform. The backend finds a decoder, sets
 * its input type and then its output type, starts streaming and hands back an MfDecoder. From
 * there each packet becomes one Annex-B sample, and after it is accepted the finished pictures are
 * pulled out, cropped and queued in frames_ until receive_frame takes them. The transform's status
 * codes steer that loop: one asks for input, one announces a new output format, and one says that
 * pictures must be taken first.
 */
#include "kwz-platform-video/src/mediafoundation.h"

#include <cstdlib>
#include <limits>

#include "kwz-codec-hevc/src/bits.h"

namespace kwz::platform_video {
namespace {

using core::DecodeError;

// Bounds the search in choose_output_type even if a transform never reports the end of its list.
constexpr uint32_t max_output_types = 32;

std::optional<Subtype> input_subtype(const core::StreamInfo& stream) {
    if (stream.codec == "hevc") return Subtype::Hevc;
    if (stream.codec == "h264") return Subtype::H264;
    return std::nullopt;
}

std::string not_found_text(Subtype input) {
    if (input == Subtype::Hevc)
        return "the HEVC Video Extensions are not installed (get them from the Microsoft Store, or install a graphics "
               "driver that comes with HEVC decoding)";
    return "Windows has no H.264 decoder that takes this stream";
}

// Makes each refusal in open an unsupported-codec error that carries its reason, distinct from the
// invalid-data errors used once packets flow.
DecodeError refused(const core::StreamInfo& stream, const std::string& reason) {
    return DecodeError::unsupported("video codec `" + stream.codec + "` [Media Foundation: " + reason + "]");
}

// Microseconds to the platform's 100-nanosecond units, saturating.
int64_t to_100ns(int64_t micros) {
    int64_t out = 0;
    if (__builtin_mul_overflow(micros, 10, &out))
        return micros < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return out;
}

}  // namespace

std::shared_ptr<const core::HardwareBackend> platform_backend() {
    auto decoders = platform_decoders();
    if (!decoders->present()) return nullptr;
    return std::make_shared<const MediaFoundationBackend>(std::move(decoders));
}

// No value means a decoder was found; a text is the reason for turning the stream away. The
// decoder found is dropped and no types are set on it, so open can still refuse a stream that
// passed here.
std::optional<std::string> MediaFoundationBackend::probe(const core::StreamInfo& stream) const {
    const auto input = input_subtype(stream);
    if (!input) return "Media Foundation is only used for HEVC and 10-bit H.264 here, not " + stream.codec;
    // Two levels of failure: an error when the search itself failed, and a null pointer when it
    // worked but found no decoder.
    auto found = decoders_->find_decoder(*input);
    if (!found) return found.error();
    if (!*found) return not_found_text(*input);
    return std::nullopt;
}

core::VideoDecoderResult MediaFoundationBackend::open(const core::StreamInfo& stream) const {
    const auto input = input_subtype(stream);
    if (!input) return std::unexpected(refused(stream, "not offered here"));
    auto found = decoders_->find_decoder(*input);
    if (!found) return std::unexpected(refused(stream, found.error()));
    if (!*found) return std::unexpected(refused(stream, not_found_text(*input)));
    // The input type below needs the coded width and height, so this must come before video is
    // dereferenced.
    if (!stream.video) return std::unexpected(DecodeError::invalid("no video info"));

    std::unique_ptr<Transform> transform = std::move(*found);
    StreamSetup setup = *input == Subtype::Hevc ? hevc_setup(stream) : h264_setup(stream);
    const InputType type{*input, stream.video->width, stream.video->height, true};
    if (auto set = transform->set_input_type(type); !set)
        return std::unexpected(
            refused(stream, "the decoder does not accept this stream (" + system_error_text(set.error()) + ")"));
    // The width serves as the stride until an output type states its own default stride.
    auto decoder = std::make_unique<MfDecoder>(std::move(transform), std::move(setup), stream.video->width);
    // The input type has to be set by now, since the output types a decoder offers depend on it.
    if (auto chosen = decoder->choose_output_type(); !chosen) return std::unexpected(refused(stream, chosen.error()));
    decoder->start_streaming();
    return decoder;
}

MfDecoder::MfDecoder(std::unique_ptr<Transform> transform, StreamSetup setup, uint64_t output_stride)
    : transform_(std::move(transform)), setup_(std::move(setup)), output_stride_(output_stride) {}

// Runs once from open and again whenever the transform reports a stream change. A type without a
// default stride leaves the previous stride in place.
std::expected<void, std::string> MfDecoder::choose_output_type() {
    const Subtype wanted = setup_.ten_bit ? Subtype::P010 : Subtype::Nv12;
    const std::string name = setup_.ten_bit ? "P010" : "NV12";
    for (uint32_t index = 0; index < max_output_types; ++index) {
        auto offered = transform_->output_available_type(index);
        // An error and an empty answer both end the list, and the search then reports that the
        // wanted format is not offered.
        if (!offered || !*offered) break;
        const OutputType& type = **offered;
        if (type.subtype != wanted) continue;
        if (auto set = transform_->set_output_type(type); !set)
            return std::unexpected("the decoder will not give " + name + " (" + system_error_text(set.error()) + ")");
        // A negative default stride marks bottom-up rows; only its size matters here.
        if (type.default_stride) output_stride_ = static_cast<uint64_t>(std::abs(int64_t{*type.default_stride}));
        return {};
    }
    return std::unexpected("the decoder offers no " + name + " output");
}

void MfDecoder::start_streaming() {
    for (Message m : {Message::Flush, Message::BeginStreaming, Message::StartOfStream}) (void)transform_->process_message(m);
}

// Replaces each unit's length prefix with a four-byte start code. The parameter sets go in front
// of the first packet and of every key packet, so decoding can start at any of them.
std::vector<uint8_t> MfDecoder::annexb_sample(const core::Packet& packet) {
    std::vector<uint8_t> bytes;
    // With four-byte prefixes the start codes take exactly the room of the lengths they replace;
    // shorter prefixes make the sample grow a little.
    bytes.reserve(setup_.parameter_sets.size() + packet.data.size() + 16);
    if (!parameter_sets_sent_ || packet.key) {
        bytes = setup_.parameter_sets;
        parameter_sets_sent_ = true;
    }
    for (std::span<const uint8_t> unit : hevc::split_length_prefixed_nals(packet.data, setup_.nal_length_size)) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

std::expected<void, DecodeError> MfDecoder::send_packet(const core::Packet& packet) {
    Sample sample;
    sample.bytes = annexb_sample(packet);
    sample.time = to_100ns(packet.pts);
    // A duration of zero or less counts as unknown and leaves the sample's field unset.
    if (packet.duration >= 1) sample.duration = to_100ns(packet.duration);
    auto taken = transform_->process_input(sample);
    // Only this code leads to a second try, and only one: after the finished pictures are taken
    // out, another refusal of the same sample is an error.
    if (!taken && taken.error().code == not_accepting) {
        // The transform wants its finished pictures taken before it takes more.
        if (auto received = receive_frames(); !received) return received;
        taken = transform_->process_input(sample);
    }
    if (!taken)
        return std::unexpected(DecodeError::invalid("Media Foundation refused a sample (" + system_error_text(taken.error()) + ")"));
    return receive_frames();
}

// Asks for output until the transform wants more input, which is the one successful way out.
// Pictures queued before an error stay in frames_.
std::expected<void, DecodeError> MfDecoder::receive_frames() {
    for (;;) {
        // Asked anew on each turn, because a stream change can alter the buffer size needed.
        auto info = transform_->output_stream_info();
        if (!info) return std::unexpected(DecodeError::invalid(system_error_text(info.error())));
        std::optional<Sample> offered;
        // A transform that does not bring its own samples needs a buffer from the caller, of at
        // least one byte even when it states size 0.
        if (!(info->flags & OutputStreamInfo::provides_samples)) {
            offered.emplace();
            offered->bytes.resize(info->size == 0 ? 1 : info->size);
        }
        auto output = transform_->process_output(std::move(offered));
        if (!output) {
            const SystemError& e = output.error();
            if (e.code == need_more_input) return {};
            if (e.code != stream_change)
                return std::unexpected(DecodeError::invalid("Media Foundation could not decode a picture (" + system_error_text(e) + ")"));
            // The old output type no longer holds after a stream change. Choosing again also
            // updates the stride before the next picture is cut.
            if (auto chosen = choose_output_type(); !chosen) return std::unexpected(DecodeError::invalid(chosen.error()));
            continue;
        }
        // A success without a sample carries no picture, so the loop just asks again.
        if (!*output) continue;
        // Checked only when a picture arrives: open accepts a stream whose parameter set did not
        // parse, but its pictures cannot be cropped.
        if (!setup_.description) return std::unexpected(DecodeError::invalid("no sequence parameter set"));
        auto frame = frame_from_buffer((*output)->bytes, output_stride_, setup_.ten_bit, *setup_.description, (*output)->time);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames_.push_back(std::move(*frame));
    }
}

// An empty result means that no picture is waiting now, not that the stream has ended.
std::expected<std::optional<core::VideoFrame>, DecodeError> MfDecoder::receive_frame() {
    if (frames_.empty()) return std::nullopt;
    core::VideoFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

void MfDecoder::reset() {
    (void)transform_->process_message(Message::Flush);
    // Queued pictures come from before the reset and must not appear after it. Clearing the flag
    // makes the next packet carry the parameter sets even if it is not a key packet.
    frames_.clear();
    parameter_sets_sent_ = false;
}

std::expected<void, DecodeError> MfDecoder::drain() {
    (void)transform_->process_message(Message::Drain);
    // Pulls out what the transform still held back; the caller then fetches those pictures with
    // receive_frame.
    return receive_frames();
}

}  // namespace kwz::platform_video
