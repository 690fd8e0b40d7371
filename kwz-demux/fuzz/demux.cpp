// Arbitrary bytes through every demuxer step: probe, open, all packets, a seek and a track
// window. Nothing here may crash, hang or allocate without bound.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kwz-demux/src/lib.h"

namespace {

using kwz::demux::Demuxer;

void read_packets(Demuxer& demuxer, int limit) {
    for (int i = 0; i < limit; ++i) {
        auto packet = demuxer.next_packet();
        if (!packet || !*packet) return;
    }
}

// Gives the kind that was opened, if any.
std::optional<kwz::demux::ContainerKind> exercise(const std::vector<uint8_t>& bytes, bool quick) {
    auto demuxer = Demuxer::open(std::make_unique<kwz::demux::MemorySource>(bytes), quick);
    if (!demuxer) return std::nullopt;
    read_packets(*demuxer, 100'000);
    std::vector<uint32_t> ids;
    for (const auto& track : demuxer->tracks()) ids.push_back(track.track_id);
    const int64_t middle = demuxer->duration().value_or(1'000'000) / 2;
    (void)demuxer->seek(middle);
    read_packets(*demuxer, 64);
    (void)demuxer->read_track_window(ids, middle - 20'000'000, middle);
    (void)demuxer->seek(INT64_MIN);
    read_packets(*demuxer, 8);
    return demuxer->kind();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kwz::demux::probe_container({data, size});
    const std::vector<uint8_t> bytes(data, data + size);
    // The quick open differs only for the framed-audio readers.
    const auto kind = exercise(bytes, false);
    if (kind == kwz::demux::ContainerKind::Mp3 || kind == kwz::demux::ContainerKind::Adts) exercise(bytes, true);
    return 0;
}
