/*
 * Runs a file's first audio track through its decoder and gives the blocks to a callback. Demuxer
 * and decoder work in step: one packet is read, decoded and drained before the next is read.
 * Errors from either come back as results, which are printed and turned into status 1.
 */
#include "audio_blocks.h"

#include <cstdio>
#include <memory>

#include "kwz-demux/src/lib.h"
#include "kwz-host-desktop/src/source.h"

namespace kwz::inspect {
namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "kwz-inspect: %s\n", text.c_str());
    return 1;
}

// Passes on the blocks the decoder has ready.
int drain(audio::AudioDecoder& decoder, const std::function<bool(const audio::PcmBlock&)>& take) {
    for (;;) {
        auto block = decoder.next_block();
        if (!block) return fail(block.error().display());
        // An empty result means this packet's blocks are used up, so 0 sends the caller back for
        // another packet, not to the end of the track.
        if (!*block) return 0;
        if (!take(**block)) return 1;
    }
}

}  // namespace

int each_audio_block(const char* path, const std::function<bool(const audio::PcmBlock&)>& take) {
    auto source = host::FileSource::open(path);
    if (!source) return fail(source.error());
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<host::FileSource>(std::move(*source)));
    if (!demuxer) return fail(demuxer.error().display());
    // Points into the demuxer's track list and is read for every packet, so the demuxer must
    // outlive the loop.
    const core::StreamInfo* track = nullptr;
    for (const auto& t : demuxer->tracks())
        if (t.kind == core::TrackKind::Audio && !track) track = &t;
    if (!track) return fail("no audio track");
    auto decoder = audio::open_audio_decoder(*track);
    if (!decoder) return fail(decoder.error().display());
    for (;;) {
        auto packet = demuxer->next_packet();
        if (!packet) return fail(packet.error().display());
        if (!*packet) return 0;
        if ((*packet)->track_id != track->track_id) continue;
        if (auto r = (*decoder)->decode(**packet); !r) return fail(r.error().display());
        if (drain(**decoder, take) != 0) return 1;
    }
}

}  // namespace kwz::inspect
