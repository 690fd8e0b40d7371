#pragma once
// Adapter over libavcodec for AAC, MPEG audio layers I to III, Vorbis and FLAC; no other
// codec of that library is ever opened.
#include <string_view>

#include "kwz-codec-audio/src/decoder.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace kwz::audio {

class CodecLibDecoder final : public QueuedDecoder {
public:
    // For the codec identifiers "aac", "mp1", "mp2", "mp3", "vorbis" and "flac".
    static std::expected<std::unique_ptr<CodecLibDecoder>, DecodeError> open(const core::StreamInfo& stream);
    static bool handles(std::string_view codec);

    ~CodecLibDecoder() override;
    std::expected<void, DecodeError> decode(const core::Packet& packet) override;
    void reset() override;

    // Internal: what a library decoder is opened with.
    struct Params {
        int codec_id = 0;  // the library's codec identifier
        uint32_t rate = 0;
        uint16_t channels = 0;  // 0: no layout given
        std::vector<uint8_t> extradata;
    };

private:
    struct ContextFree {
        void operator()(AVCodecContext* c) const;
    };
    using Context = std::unique_ptr<AVCodecContext, ContextFree>;

    CodecLibDecoder(Params params, int layer, Context context);
    static std::expected<Context, DecodeError> open_context(const Params& params);
    std::expected<void, DecodeError> switch_layer(const core::Packet& packet);
    void queue_frame(const AVFrame& frame, int64_t pts);

    Params params_;  // kept for MPEG audio only, to rebuild the decoder for another layer
    int layer_;      // 1 .. 3 for MPEG audio, 0 otherwise
    Context context_;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

}  // namespace kwz::audio
