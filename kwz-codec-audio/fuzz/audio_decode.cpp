// Audio decoders on hostile streams: the first byte picks the codec and the audio
// parameters, then come the codec private bytes and packets, each behind a 16-bit length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kwz-codec-audio/src/decoder.h"

namespace {

constexpr const char* kCodecs[] = {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le",
                                   "opus",   "flac",      "vorbis",    "aac",       "mp1",       "mp2",
                                   "mp3",    "pcm_s8"};

struct Reader {
    const uint8_t* p;
    size_t left;
    // The next length-prefixed piece, or false at the end.
    bool piece(std::vector<uint8_t>& out) {
        if (left < 2) return false;
        const size_t n = std::min<size_t>(size_t(p[0]) | size_t(p[1]) << 8, left - 2);
        out.assign(p + 2, p + 2 + n);
        p += 2 + n;
        left -= 2 + n;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kwz::core::StreamInfo stream;
    stream.kind = kwz::core::TrackKind::Audio;
    stream.codec = kCodecs[data[0] % std::size(kCodecs)];
    stream.audio = kwz::core::AudioParams{data[0] & 0x80 ? 44100u : 48000u, uint16_t((data[0] >> 4) & 7)};
    Reader in{data + 1, size - 1};
    if (!in.piece(stream.codec_private)) return 0;
    auto decoder = kwz::audio::open_audio_decoder(stream);
    if (!decoder) return 0;
    kwz::core::Packet packet;
    for (int i = 0; in.piece(packet.data); ++i) {
        packet.pts += 20000;
        packet.duration = int64_t(packet.data.size()) * 100 - 1000;  // header packets read it as a pre-skip
        (void)(*decoder)->decode(packet);
        while (true) {
            auto block = (*decoder)->next_block();
            if (!block || !*block) break;
        }
        if (i == 5) (*decoder)->reset();
    }
    return 0;
}
