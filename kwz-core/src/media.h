#pragma once
// The records every container reader fills and every decoder and the player read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-core/src/time.h"

namespace kwz::core {

enum class TrackKind : uint8_t { Video = 0, Audio = 1, Subtitle = 2 };

struct VideoSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

struct AudioParams {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    friend bool operator==(const AudioParams&, const AudioParams&) = default;
};

// One track of a container.
struct StreamInfo {
    std::optional<int64_t> duration;     // microseconds, where the reader knows the track's own
    std::string codec;                   // "h264", "aac", "subrip", ...
    std::vector<uint8_t> codec_private;  // avcC, hvcC, dOps, esds payload, CodecPrivate...
    std::optional<std::string> language; // absent when unknown or "und"
    TimeBase time_base;
    std::optional<VideoSize> video;
    std::optional<AudioParams> audio;
    uint32_t track_id = 0;
    TrackKind kind = TrackKind::Video;
};

// One access unit, audio frame or subtitle event, handed out by value. Times in
// microseconds; they may be negative where an encoder or codec delay precedes time 0.
struct Packet {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;       // equals pts except in MP4 tracks with composition offsets
    int64_t duration = 0;  // 0 or less: unknown
    int64_t trim_end = 0;  // decoded output to drop at the end of this packet
    uint32_t track_id = 0;
    bool key = false;
};

}  // namespace kwz::core
