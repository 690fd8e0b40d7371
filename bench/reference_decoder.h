#pragma once
// The reference the decoder benchmarks time ours against: libavcodec's own decoder in this
// process, fed the same packets from memory and its pictures dropped as they come. That is
// `ffmpeg -threads N -i FILE -f null -` without the process start, probing and file reading,
// which would otherwise count on ffmpeg's side only.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kwz-core/src/media.h"

namespace bench {

struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class ReferenceDecoder {
public:
    // `codec` is libavcodec's name ("h264", "hevc"); `extradata` the container's record (avcC,
    // hvcC) that says the packets hold length-prefixed NAL units.
    ReferenceDecoder(const char* codec, std::span<const uint8_t> extradata, const std::vector<kwz::core::Packet>& packets)
        : codec_(avcodec_find_decoder_by_name(codec)), extradata_(extradata.begin(), extradata.end()) {
        for (const kwz::core::Packet& p : packets) {
            std::unique_ptr<AVPacket, AvPacketFree> packet(av_packet_alloc());
            if (av_new_packet(packet.get(), static_cast<int>(p.data.size())) < 0) break;
            std::memcpy(packet->data, p.data.data(), p.data.size());
            packet->pts = packet->dts = p.pts;
            packets_.push_back(std::move(packet));
        }
    }

    // The frames of one whole decode on `threads` threads (frame and slice threads, as
    // `ffmpeg -threads N` sets them), open to drained; 0 when the decoder cannot open.
    uint64_t decode_all(int threads) const {
        if (!codec_) return 0;
        std::unique_ptr<AVCodecContext, AvContextFree> context(avcodec_alloc_context3(codec_));
        context->thread_count = threads;
        if (!extradata_.empty()) {
            context->extradata = static_cast<uint8_t*>(av_mallocz(extradata_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(context->extradata, extradata_.data(), extradata_.size());
            context->extradata_size = static_cast<int>(extradata_.size());
        }
        if (avcodec_open2(context.get(), codec_, nullptr) < 0) return 0;
        std::unique_ptr<AVFrame, AvFrameFree> frame(av_frame_alloc());
        uint64_t frames = 0;
        auto take = [&] {
            while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
                ++frames;
                av_frame_unref(frame.get());
            }
        };
        // Like the ffmpeg command, a packet the decoder refuses is passed over.
        for (const auto& packet : packets_) {
            (void)avcodec_send_packet(context.get(), packet.get());
            take();
        }
        (void)avcodec_send_packet(context.get(), nullptr);
        take();
        return frames;
    }

    static std::string version() {
        const unsigned v = avcodec_version();
        return "libavcodec " + std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
               std::to_string(AV_VERSION_MICRO(v));
    }

private:
    const AVCodec* codec_;
    std::vector<uint8_t> extradata_;
    std::vector<std::unique_ptr<AVPacket, AvPacketFree>> packets_;
};

}  // namespace bench
