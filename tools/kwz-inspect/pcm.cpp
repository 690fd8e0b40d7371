// pcm FILE: decodes the first audio track and writes every block's samples to standard
// output as raw little-endian f32, interleaved; one "rate channels" line on standard error
// at every change of format.
#include <cstdio>
#include <memory>

#include "command.h"
#include "kwz-codec-audio/src/decoder.h"
#include "kwz-demux/src/lib.h"
#include "kwz-host-desktop/src/source.h"

namespace kwz::inspect {
namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "kwz-inspect: %s\n", text.c_str());
    return 1;
}

// Writes the blocks the decoder has ready; tracks the last format reported.
bool drain(audio::AudioDecoder& decoder, uint32_t& rate, uint16_t& channels) {
    for (;;) {
        auto block = decoder.next_block();
        if (!block) return fail(block.error().display()), false;
        if (!*block) return true;
        const audio::PcmBlock& b = **block;
        if (b.rate != rate || b.channels != channels) {
            rate = b.rate;
            channels = b.channels;
            std::fprintf(stderr, "%u %u\n", unsigned(rate), unsigned(channels));
        }
        std::fwrite(b.samples.data(), sizeof(float), b.samples.size(), stdout);
    }
}

int run(std::span<char* const> args) {
    if (args.size() != 1) return fail("usage: pcm FILE");
    auto source = host::FileSource::open(args[0]);
    if (!source) return fail(source.error());
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<host::FileSource>(std::move(*source)));
    if (!demuxer) return fail(demuxer.error().display());
    const core::StreamInfo* track = nullptr;
    for (const auto& t : demuxer->tracks())
        if (t.kind == core::TrackKind::Audio && !track) track = &t;
    if (!track) return fail("no audio track");
    auto decoder = audio::open_audio_decoder(*track);
    if (!decoder) return fail(decoder.error().display());

    uint32_t rate = 0;
    uint16_t channels = 0;
    for (;;) {
        auto packet = demuxer->next_packet();
        if (!packet) return fail(packet.error().display());
        if (!*packet) break;
        if ((*packet)->track_id != track->track_id) continue;
        if (auto r = (*decoder)->decode(**packet); !r) return fail(r.error().display());
        if (!drain(**decoder, rate, channels)) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the samples");
}

const bool registered = register_command({"pcm", "FILE", run});

}  // namespace
}  // namespace kwz::inspect
