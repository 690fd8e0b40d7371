// Fuzzes the audio-file readers (raw MPEG audio, ADTS, FLAC, WAV, Ogg) and the tag parsers:
// probe and open, every packet, a seek and the packets after it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kwz-demux/src/flac.h"
#include "kwz-demux/src/id3.h"
#include "kwz-demux/src/lib.h"
#include "kwz-demux/src/ogg.h"
#include "kwz-demux/src/picture.h"
#include "kwz-demux/src/vorbis_comment.h"

namespace {

using namespace kwz::demux;

// Bounds the work for one input, even if a reader keeps giving packets.
constexpr int kMaxPackets = 20'000;

// Stops at an error as well as at the end of the stream; for the fuzzer both are normal results.
void drain(ContainerReader& reader, int limit) {
    for (int i = 0; i < limit; ++i) {
        auto packet = reader.next_packet();
        if (!packet || !*packet) return;
    }
}

// The first seek comes after the reader has run to its end, an error or the limit, so it must work
// from any of these states. Packets are read only after a seek that succeeded.
void exercise(ContainerReader& reader, int64_t seek_target) {
    drain(reader, kMaxPackets);
    if (reader.seek(seek_target)) drain(reader, 64);
    if (reader.seek(0)) drain(reader, 8);
}

// Every parser gets the same raw bytes, whatever they look like, and the results are ignored. All
// of them share one Tags, so later parsers meet what earlier ones stored.
void parse_tags(std::span<const uint8_t> bytes) {
    Tags tags;
    id3::read_v2(bytes, tags);
    id3::read_v1(bytes, tags);
    tags::read_vorbis_comments(bytes, tags);
    (void)parse_flac_picture(bytes);
    (void)ogg::vorbis_modes({bytes.begin(), bytes.end()});
    // The input plays the first header packet, followed by two empty ones, and is tried as each
    // codec kind.
    for (const auto& packets : {std::vector<std::vector<uint8_t>>{{bytes.begin(), bytes.end()}, {}, {}}})
        for (auto kind : {ogg::CodecKind::Vorbis, ogg::CodecKind::Opus, ogg::CodecKind::Flac})
            (void)ogg::identify_stream_headers(kind, packets, tags);
    // The parity of the length picks the flag, so both values occur while the same input still
    // behaves the same on every run.
    if (auto header = flac::parse_frame_header(bytes, bytes.size() % 2 == 0, 4096)) {
        flac::FrameEndSearch search(*header, true, 4096);
        (void)search.advance(bytes, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    parse_tags(bytes);
    // One copy of the input backs all the sources opened below.
    const auto shared = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    // The last two bytes steer the seek, up to 255 x 40,000 + 255 x 10,000,000 = 2,560,200,000.
    // Inputs under 4 bytes seek to 0.
    const int64_t target = size >= 4 ? int64_t{data[size - 1]} * 40'000 + int64_t{data[size - 2]} * 10'000'000 : 0;

    // Through the probe, as the player opens files.
    if (auto demuxer = Demuxer::open(std::make_unique<MemorySource>(shared), size % 3 == 0)) {
        for (int i = 0; i < kMaxPackets; ++i) {
            auto packet = demuxer->next_packet();
            if (!packet || !*packet) break;
        }
        (void)demuxer->seek(target);
        (void)demuxer->next_packet();
    }
    // Each reader directly, so every one sees every input whatever its first bytes.
    using Opener = OpenResult (*)(ByteReader);
    // The lambdas fix the extra argument and capture nothing, so all five openers fit one function
    // pointer type.
    const Opener openers[] = {
        open_flac, open_wav, open_ogg, [](ByteReader r) { return open_mpeg_audio(std::move(r), false); },
        [](ByteReader r) { return open_adts(std::move(r), true); },
    };
    for (Opener open : openers)
        if (auto reader = open(ByteReader(std::make_unique<MemorySource>(shared)))) exercise(**reader, target);
    return 0;
}
