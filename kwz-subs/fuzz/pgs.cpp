// A PGS track fed with packets cut from the input: each packet is a big-endian u16 length
// and that many bytes.
#include <cstddef>
#include <cstdint>

#include "kwz-subs/src/track.h"

namespace {

std::string no_name(std::string_view code) { return std::string(code); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwz::core::StreamInfo stream;
    stream.kind = kwz::core::TrackKind::Subtitle;
    stream.codec = "hdmv_pgs";
    auto track = kwz::subs::SubtitleTrack::from_stream(stream, 1, no_name);
    int64_t pts = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at] << 8 | data[at + 1]), size - at - 2);
        kwz::core::Packet packet;
        packet.data.assign(data + at + 2, data + at + 2 + length);
        packet.pts = pts;
        packet.duration = (length % 3) * 500'000;
        pts += 250'000 * static_cast<int64_t>(length % 4);  // repeats and steps both occur
        track->push_packet(packet);
        at += 2 + length;
    }
    (void)track->cues.active_at(pts / 2);
    return 0;
}
