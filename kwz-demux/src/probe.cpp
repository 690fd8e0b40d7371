/*
 * Tells a container format from the first 12 bytes of a source. probe_source fills that head and
 * passes it to probe_container, which compares signatures and does no reading itself. When the
 * head is an ID3 tag, probe_after_id3 steps over the leading tags and probes again behind them, so
 * that a tagged FLAC or ADTS source is not taken for MP3.
 */
#include "kwz-demux/src/probe.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <optional>

#include "kwz-demux/src/id3.h"

namespace kwz::demux {

namespace {
bool has(std::span<const uint8_t> b, size_t at, const char* tag) {
    const size_t n = std::strlen(tag);
    return b.size() >= at + n && std::memcmp(b.data() + at, tag, n) == 0;
}
// Up to buffer.size() bytes at `offset` through repeated source reads; fewer only at the end.
Result<std::span<const uint8_t>> read_head(ByteSource& source, uint64_t offset, std::span<uint8_t> buffer) {
    size_t count = 0;
    while (count < buffer.size()) {
        auto got = source.read_at(offset + count, buffer.subspan(count));
        if (!got) return fail(DemuxError::source(std::move(got.error())));
        if (*got == 0) break;
        // A reported count above the space asked for is capped, or the next subspan would start
        // outside the buffer.
        count += std::min(*got, buffer.size() - count);
    }
    return std::span<const uint8_t>(buffer.data(), count);
}

// Leading ID3v2 tags say nothing about the container: probe what follows them.
Result<ContainerKind> probe_after_id3(ByteSource& source) {
    uint64_t position = 0;
    for (;;) {
        std::array<uint8_t, 10> header{};
        auto got = source.read_at(position, header);  // a single call: a cheap look, not a fill
        if (!got) return fail(DemuxError::source(std::move(got.error())));
        // An ID3 tag was already seen before this function is called, so a short read settles on
        // MP3 rather than Unknown.
        if (*got < header.size()) return ContainerKind::Mp3;
        const auto size = id3::v2_tag_size(header);
        if (!size) break;
        position += *size;
    }
    std::array<uint8_t, 12> head{};
    DEMUX_TRY(bytes, read_head(source, position, head));
    const ContainerKind after = probe_container(bytes);
    return after == ContainerKind::Unknown ? ContainerKind::Mp3 : after;
}

}  // namespace

Result<ContainerKind> probe_source(ByteSource& source) {
    std::array<uint8_t, 12> head{};
    DEMUX_TRY(bytes, read_head(source, 0, head));
    const ContainerKind kind = probe_container(bytes);
    if (kind == ContainerKind::Mp3 && has(bytes, 0, "ID3")) return probe_after_id3(source);
    return kind;
}

ContainerKind probe_container(std::span<const uint8_t> b) {
    // Longer input is cut so that a whole file gets the same answer as its first 12 bytes.
    if (b.size() > 12) b = b.first(12);
    // The box type comes behind a 4-byte box size, hence offset 4.
    if (has(b, 4, "ftyp")) return ContainerKind::Mp4;
    if (has(b, 0, "\x1A\x45\xDF\xA3")) return ContainerKind::Matroska;
    if (b.size() >= 12 && (has(b, 0, "RIFF") || has(b, 0, "RF64") || has(b, 0, "BW64")) && has(b, 8, "WAVE"))
        return ContainerKind::Wav;
    if (has(b, 0, "fLaC")) return ContainerKind::Flac;
    if (has(b, 0, "OggS")) return ContainerKind::Ogg;
    if (has(b, 0, "ID3")) return ContainerKind::Mp3;
    if (b.size() >= 2 && b[0] == 0xFF) {
        // 0xF1 & 0xF6 is 0xF0, so ADTS; 0xFB gives 0xF2 and goes on to the MP3 test, where its
        // layer bits are not zero.
        if ((b[1] & 0xF6) == 0xF0) return ContainerKind::Adts;             // 12 sync bits, layer 00
        if (b[1] >= 0xE0 && (b[1] & 0x06) != 0) return ContainerKind::Mp3;  // 11 sync bits, a layer
    }
    return ContainerKind::Unknown;
}

std::string_view container_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Mp4: return "mp4";
        case ContainerKind::Matroska: return "matroska";
        case ContainerKind::Mp3: return "mp3";
        case ContainerKind::Flac: return "flac";
        case ContainerKind::Ogg: return "ogg";
        case ContainerKind::Wav: return "wav";
        case ContainerKind::Adts: return "adts";
        case ContainerKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace kwz::demux
