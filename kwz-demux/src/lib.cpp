/*
 * Opening runs in a fixed order: the source is probed for its container kind, moved into a
 * ByteReader for the reader of that kind, and the reader's tag texts are bounded before a Demuxer
 * takes it over. A failed probe or open ends the call, so no Demuxer is built without a reader.
 * The other functions give readers an empty default track window and a filled-in StreamInfo for an
 * audio track.
 */
#include "kwz-demux/src/lib.h"

namespace kwz::demux {

namespace {

OpenResult open_reader(ContainerKind kind, ByteReader input, bool quick) {
    switch (kind) {
        case ContainerKind::Mp4: return open_mp4(std::move(input));
        case ContainerKind::Matroska: return open_matroska(std::move(input));
        case ContainerKind::Mp3: return open_mpeg_audio(std::move(input), quick);
        case ContainerKind::Flac: return open_flac(std::move(input));
        case ContainerKind::Ogg: return open_ogg(std::move(input));
        case ContainerKind::Wav: return open_wav(std::move(input));
        case ContainerKind::Adts: return open_adts(std::move(input), quick);
        case ContainerKind::Unknown: break;
    }
    // Reached through the break for Unknown; the other kinds return inside the switch.
    return fail(DemuxError::unsupported("unrecognised container"));
}

}  // namespace

Result<Demuxer> Demuxer::open(std::unique_ptr<ByteSource> source, bool quick) {
    // The probe borrows the source, so it has to come before the next step moves the pointer away.
    DEMUX_TRY(kind, probe_source(*source));
    DEMUX_TRY(reader, open_reader(kind, ByteReader(std::move(source)), quick));
    reader->bound_tag_texts();

    return Demuxer(kind, std::move(reader));
}

Result<std::vector<Packet>> ContainerReader::read_track_window(std::span<const uint32_t>, int64_t, int64_t) {
    return std::vector<Packet>{};
}

StreamInfo audio_stream_info(std::string codec, uint32_t sample_rate, uint16_t channels,
                             std::vector<uint8_t> codec_private, std::optional<int64_t> duration) {
    StreamInfo info;
    info.duration = duration;
    info.codec = std::move(codec);
    info.codec_private = std::move(codec_private);
    // One tick is one microsecond whatever the sample rate: half a second is 500'000 ticks at
    // 44'100 Hz and at 48'000 Hz alike.
    info.time_base = TimeBase{1, 1'000'000};
    info.audio = core::AudioParams{sample_rate, channels};
    info.track_id = 1;
    info.kind = TrackKind::Audio;
    return info;
}

}  // namespace kwz::demux
