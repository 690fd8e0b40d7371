#pragma once
// The platform's synchronous video decoder transform as the hardware decoder uses it: the
// calls of a Media Foundation IMFTransform it needs, with samples as plain byte vectors.
// Failed calls carry the platform's result code and its description.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kwz::platform_video {

struct SystemError {
    uint32_t code = 0;
    std::string description;  // the system's text for the code; may be empty
};

// Result codes the decoder acts on.
constexpr uint32_t not_accepting = 0xC00D36B5;      // input refused until output is taken
constexpr uint32_t need_more_input = 0xC00D6D72;    // no picture until more input comes
constexpr uint32_t stream_change = 0xC00D6D61;      // the output type must be chosen again

// "{description} (0x{CODE})", or "0x{CODE}" alone when the system has no description.
std::string system_error_text(const SystemError& error);

enum class Subtype : uint8_t { H264, Hevc, Nv12, P010 };

struct InputType {
    Subtype subtype = Subtype::H264;
    uint32_t width = 0;
    uint32_t height = 0;
    bool progressive = true;
};

// One output type the transform offers.
struct OutputType {
    std::optional<Subtype> subtype;      // none when it cannot be read
    std::optional<int32_t> default_stride;  // bytes; negative for bottom-up rows
};

struct OutputStreamInfo {
    static constexpr uint32_t provides_samples = 0x100;
    uint32_t flags = 0;
    uint32_t size = 0;  // bytes of one output buffer
};

// Times in 100-nanosecond units.
struct Sample {
    std::vector<uint8_t> bytes;
    std::optional<int64_t> time;
    std::optional<int64_t> duration;
};

enum class Message : uint8_t { Flush, Drain, BeginStreaming, StartOfStream };

class Transform {
public:
    virtual ~Transform() = default;
    virtual std::expected<void, SystemError> set_input_type(const InputType& type) = 0;
    // The type offered at index; none past the last one.
    virtual std::expected<std::optional<OutputType>, SystemError> output_available_type(uint32_t index) = 0;
    virtual std::expected<void, SystemError> set_output_type(const OutputType& type) = 0;
    virtual std::expected<OutputStreamInfo, SystemError> output_stream_info() = 0;
    virtual std::expected<void, SystemError> process_input(const Sample& sample) = 0;
    // `offered` is the caller's empty sample (bytes sized to the stream info's size) unless
    // the transform provides its own. Gives the finished picture's sample, or none.
    virtual std::expected<std::optional<Sample>, SystemError> process_output(std::optional<Sample> offered) = 0;
    virtual std::expected<void, SystemError> process_message(Message message) = 0;
};

// The platform's video decoders for an input subtype.
class DecoderSource {
public:
    virtual ~DecoderSource() = default;
    // The first decoder the platform offers, none when it has none, or why it could not look.
    virtual std::expected<std::unique_ptr<Transform>, std::string> find_decoder(Subtype input) const = 0;
    // Whether the platform has a decoding service at all.
    virtual bool present() const { return true; }
};

// This platform's decoders. Media Foundation does not exist here: the source is absent and
// answers every search that the hardware decoders are not available.
std::shared_ptr<const DecoderSource> platform_decoders();

}  // namespace kwz::platform_video
