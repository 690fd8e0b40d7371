/*
 * Decodes AAC, MPEG audio layers 1 to 3, Vorbis and FLAC through libavcodec. open looks the codec
 * up in a table, prepares its setup bytes and opens a library context; decode copies a packet into
 * library memory, sends it and at once receives every frame it yields, joining them into blocks of
 * interleaved floats that are queued. For MPEG audio the layer is read from each packet, and the
 * context is replaced when it changes. Library failures come back as DecodeError values.
 */
#include "kwz-codec-audio/src/codec_lib.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace kwz::audio {
namespace {

struct CodecName {
    std::string_view codec;
    AVCodecID id;
    // 1 to 3 for MPEG audio; 0 marks a codec without layers, for which decode skips the layer
    // check.
    int layer;
};
constexpr CodecName kCodecs[] = {
    {"aac", AV_CODEC_ID_AAC, 0},     {"mp1", AV_CODEC_ID_MP1, 1},       {"mp2", AV_CODEC_ID_MP2, 2},
    {"mp3", AV_CODEC_ID_MP3, 3},     {"vorbis", AV_CODEC_ID_VORBIS, 0}, {"flac", AV_CODEC_ID_FLAC, 0},
};

AVCodecID layer_codec(int layer) {
    return layer == 1 ? AV_CODEC_ID_MP1 : layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
}

// The library's unsupported-feature errors become unsupported, everything else invalid data.
DecodeError library_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string message = std::string("decoder: ") + text;
    if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND)
        return DecodeError::unsupported(std::move(message));
    return DecodeError::invalid(std::move(message));
}

// Planar frames keep each channel in a plane of its own, packed ones keep all of them in plane 0.
// For sample 3 of channel 1 in stereo, the planar case reads src[3] of plane 1 and the packed case
// src[1 + 3 * 2]; both write dst[7]. extended_data is used because data holds only the first eight
// planes.
template <typename T, typename Convert>
void interleave(const AVFrame& frame, int channels, bool planar, float* dst, Convert convert) {
    const int frames = frame.nb_samples;
    for (int c = 0; c < channels; ++c) {
        const auto* src = reinterpret_cast<const T*>(frame.extended_data[planar ? c : 0]);
        const int step = planar ? 1 : channels;
        const int first = planar ? 0 : c;
        for (int i = 0; i < frames; ++i) dst[size_t(i) * channels + c] = convert(src[first + i * step]);
    }
}

// Appends the frame's samples as interleaved f32 with the standard full-scale scaling.
void append_interleaved(const AVFrame& frame, int channels, std::vector<float>& out) {
    const auto format = AVSampleFormat(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t at = out.size();
    // resize fills the new part with zeros, which is the silence an unknown format is left with.
    // dst is taken afterwards because growing may move the buffer.
    out.resize(at + size_t(frame.nb_samples) * channels);
    float* dst = out.data() + at;
    // Asking for the packed counterpart lets the planar and packed kinds of a format share one
    // case.
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned samples are centred on 128: 0 becomes -1, 128 becomes 0 and 255 becomes 127
            // / 128.
            interleave<uint8_t>(frame, channels, planar, dst, [](uint8_t v) { return float(int(v) - 128) * 0x1p-7f; });
            break;
        case AV_SAMPLE_FMT_S16:
            interleave<int16_t>(frame, channels, planar, dst, [](int16_t v) { return float(v) * 0x1p-15f; });
            break;
        case AV_SAMPLE_FMT_S32:
            interleave<int32_t>(frame, channels, planar, dst, [](int32_t v) { return float(double(v) * 0x1p-31); });
            break;
        case AV_SAMPLE_FMT_S64:
            interleave<int64_t>(frame, channels, planar, dst, [](int64_t v) { return float(double(v) * 0x1p-63); });
            break;
        case AV_SAMPLE_FMT_FLT: interleave<float>(frame, channels, planar, dst, [](float v) { return v; }); break;
        case AV_SAMPLE_FMT_DBL: interleave<double>(frame, channels, planar, dst, [](double v) { return float(v); }); break;
        default: break;  // samples stay silent
    }
}

}  // namespace

// Frees the extradata along with the context. The library sets the pointer it is given to null,
// which here is only the local parameter.
void CodecLibDecoder::ContextFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }

bool CodecLibDecoder::handles(std::string_view codec) {
    for (const auto& c : kCodecs)
        if (c.codec == codec) return true;
    return false;
}

std::expected<std::unique_ptr<CodecLibDecoder>, DecodeError> CodecLibDecoder::open(const core::StreamInfo& stream) {
    const CodecName* name = nullptr;
    for (const auto& c : kCodecs)
        if (c.codec == stream.codec) name = &c;
    if (!name) return std::unexpected(DecodeError::unsupported("audio codec `" + stream.codec + "`"));
    Params params{name->id, 0, 0, {}};
    if (stream.audio) {
        params.rate = stream.audio->sample_rate;
        // Only a starting hint: anything but mono is announced as stereo, while the blocks take
        // their channel count from the decoded frames.
        params.channels = stream.audio->channels == 1 ? 1 : 2;
    }
    const auto& priv = stream.codec_private;
    if (name->id == AV_CODEC_ID_FLAC) {
        // Four unchecked bytes ("fLaC", or a 'dfLa' version and flags), a metadata block
        // header that must announce STREAMINFO, then the 34-byte STREAMINFO itself.
        if (priv.size() < 42 || (priv[4] & 0x7f) != 0)
            return std::unexpected(DecodeError::invalid("FLAC stream without STREAMINFO"));
        // Skips the eight bytes in front, since the library takes the bare 34 bytes of STREAMINFO
        // as FLAC setup data.
        params.extradata.assign(priv.begin() + 8, priv.begin() + 42);
    } else {
        params.extradata = priv;
    }
    // Opened before params is moved into the decoder below, which keeps it for later layer
    // changes.
    auto context = open_context(params);
    if (!context) return std::unexpected(context.error());
    return std::unique_ptr<CodecLibDecoder>(new CodecLibDecoder(std::move(params), name->layer, std::move(*context)));
}

std::expected<CodecLibDecoder::Context, DecodeError> CodecLibDecoder::open_context(const Params& params) {
    // Failures come back as values; the library's own log lines would only clutter the console.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(params.codec_id));
    if (!codec) return std::unexpected(library_error(AVERROR_DECODER_NOT_FOUND));
    // Owned from here on, so each early return below frees the context and what is attached to it.
    Context context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(library_error(AVERROR(ENOMEM)));
    if (params.rate) context->sample_rate = int(params.rate);
    // Front centre for one channel, front left and right for any other count.
    if (params.channels) av_channel_layout_default(&context->ch_layout, params.channels);
    if (!params.extradata.empty()) {
        const size_t size = params.extradata.size();
        // Must come from the library's allocator, as the library frees it. The zeroed padding is
        // required because its bit readers may read past the end of the data.
        context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) return std::unexpected(library_error(AVERROR(ENOMEM)));
        std::memcpy(context->extradata, params.extradata.data(), size);
        context->extradata_size = int(size);
    }
    if (const int err = avcodec_open2(context.get(), codec, nullptr); err < 0)
        return std::unexpected(library_error(err));
    return context;
}

CodecLibDecoder::CodecLibDecoder(Params params, int layer, Context context)
    : params_(std::move(params)), layer_(layer), context_(std::move(context)),
      packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
    // The settings are kept only for opening another layer's context, so the other codecs drop
    // their copy of the setup bytes here. The packet and frame allocations may have failed by now;
    // decode checks them.
    if (layer_ == 0) params_ = {};
}

CodecLibDecoder::~CodecLibDecoder() {
    // Both calls accept null, so a failed allocation in the constructor needs no special case.
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

std::expected<void, DecodeError> CodecLibDecoder::switch_layer(const core::Packet& packet) {
    if (packet.data.size() < 2) return {};
    // The layer field of an MPEG audio frame header, so the packet has to begin with one. The
    // values run backwards: 3 is layer 1 and 1 is layer 3, hence 4 - field. A second byte of 0xfb
    // gives (0xfb >> 1) & 3 = 1, layer 3. Zero is reserved and changes nothing.
    const int field = (packet.data[1] >> 1) & 3;
    if (field == 0 || 4 - field == layer_) return {};
    Params params = params_;
    params.codec_id = layer_codec(4 - field);
    // The new context is opened before the old one goes, so after a failure the decoder still has
    // its former context and layer. Blocks already queued are not touched by a change.
    auto context = open_context(params);
    if (!context) return std::unexpected(context.error());
    context_ = std::move(*context);
    layer_ = 4 - field;
    return {};
}

std::expected<void, DecodeError> CodecLibDecoder::decode(const core::Packet& packet) {
    if (!packet_ || !frame_) return std::unexpected(library_error(AVERROR(ENOMEM)));
    if (layer_ != 0)
        if (auto switched = switch_layer(packet); !switched) return switched;
    // An empty library packet would mean the end of the stream.
    if (packet.data.empty()) return {};
    // Gives back the buffer of the previous packet, which would leak when av_new_packet sets up a
    // new one.
    av_packet_unref(packet_);
    // The copy is needed because the library wants zeroed padding behind the data, which the
    // caller's vector does not promise.
    if (const int err = av_new_packet(packet_, int(packet.data.size())); err < 0)
        return std::unexpected(library_error(err));
    std::memcpy(packet_->data, packet.data.data(), packet.data.size());
    packet_->pts = packet.pts;
    packet_->stream_index = int(packet.track_id);
    if (const int err = avcodec_send_packet(context_.get(), packet_); err < 0) return std::unexpected(library_error(err));

    // Blocks carry the packet's time, not that of the single frames; a packet split into several
    // blocks gives the same time to each.
    PcmBlock block{{}, 0, 0, packet.pts};
    for (;;) {
        const int err = avcodec_receive_frame(context_.get(), frame_);
        // EAGAIN means that the decoder wants more input. Running the loop this far also makes
        // room for the next packet to be sent. A packet may well end here without having given any
        // block.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) return std::unexpected(library_error(err));
        const int channels = frame_->ch_layout.nb_channels;
        if (frame_->nb_samples > 0 && channels > 0) {
            // A packet that yields several frames of one format gives one block.
            if (!block.samples.empty() && (block.rate != uint32_t(frame_->sample_rate) || block.channels != channels)) {
                // A block has one rate and one channel count. If a packet goes from stereo to
                // mono, the stereo samples are queued first and a fresh block is begun.
                push(std::move(block));
                block = {{}, 0, 0, packet.pts};
            }
            block.rate = uint32_t(frame_->sample_rate);
            block.channels = uint16_t(channels);
            append_interleaved(*frame_, channels, block.samples);
        }
        av_frame_unref(frame_);
    }
    if (!block.samples.empty()) push(std::move(block));
    return {};
}

void CodecLibDecoder::reset() {
    // Both stores have to be emptied: the queue holds finished blocks, the library holds state
    // from earlier packets. Either would let sound from before the jump into what follows. The
    // context stays open with its settings.
    clear_queue();
    avcodec_flush_buffers(context_.get());
}

}  // namespace kwz::audio
