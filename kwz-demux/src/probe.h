#pragma once
// Recognising a container from its first bytes.
#include <cstdint>
#include <span>
#include <string_view>

#include "kwz-demux/src/error.h"
#include "kwz-demux/src/source.h"

namespace kwz::demux {

enum class ContainerKind : uint8_t {
    Mp4 = 0,
    Matroska = 1,
    Mp3 = 2,  // raw MPEG audio, and any file that begins with an ID3v2 tag
    Flac = 3,
    Ogg = 4,
    Wav = 5,  // RIFF, RF64 or BW64
    Adts = 6,
    Unknown = 255,
};

// At most the first 12 bytes are looked at.
ContainerKind probe_container(std::span<const uint8_t> head);

// The kind of the container in a source: its first 12 bytes, or when those begin an ID3v2
// tag, the first 12 bytes after the leading tags (MPEG audio when nothing is recognised
// there). Reads at most 12 bytes, 10 per tag and 12 more; tag bodies are not read.
Result<ContainerKind> probe_source(ByteSource& source);

// "mp4", "matroska", "mp3", "flac", "ogg", "wav", "adts"; "unknown" otherwise.
std::string_view container_name(ContainerKind kind);

}  // namespace kwz::demux
